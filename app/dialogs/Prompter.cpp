/*
 * Forwards the short Message overload to the virtual one, with the table's prompt title.
 */
#include "app/dialogs/Prompter.h"

#include "app/dialogs/StringTable.h"

namespace harbolinth {

int Prompter::Message(QWidget* owner, const QString& text) {
    return Message(owner, text, StringTable::Text(StringId::kPromptTitle));
}

}  // namespace harbolinth
