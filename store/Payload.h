#pragma once

namespace harbolinth {

// Base of the records a completed drive call carries. The receiver of a completed call
// takes ownership; a payload nobody took is freed with its AsyncResult.
class Payload {
public:
    virtual ~Payload() = default;
};

}  // namespace harbolinth
