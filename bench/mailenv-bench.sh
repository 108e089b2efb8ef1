# Sourced by the benchmarks that run against the mail environment, after its variables are
# set: where an account's mail lies, a private work folder, and curl's credentials.

# mail_dir_of ADDRESS: where the mail environment keeps the account's mail.
mail_dir_of() {
  echo "${HARBOLINTH_MAILENV_MAILROOT:-/var/vmail}/$HARBOLINTH_TEST_MAIL_DOMAIN/${1%@*}/Maildir"
}

# make_work_folder NAME: sets work to a folder of the user's own that goes when the script
# ends.
make_work_folder() {
  work=$(mktemp -d "/tmp/harbolinth-$1.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  chmod 700 "$work"
}

# write_curl_config FILE ADDRESS PASSWORD: curl reads the credentials from a file of the
# user's own, never from its command line; the password is quoted for curl's config syntax.
write_curl_config() {
  local quoted=${3//\\/\\\\}
  quoted=${quoted//\"/\\\"}
  (umask 077 && printf 'user = "%s:%s"\ncacert = "%s"\n' "$2" "$quoted" "$HARBOLINTH_TEST_CA_FILE" >"$1")
}
