#!/usr/bin/env bash
# Checks a running test mail environment (mailenv.sh start) end to end with curl and swaks: mail
# sent over each submission port and through each proxy must come back over POP3, certificates
# must verify by host name against the local CA, and wrong credentials must be refused.
# Prints one line per check; exits non-zero when any check fails.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
eval "$("$here/mailenv.sh" env)"

readonly HOST="$HARBOLINTH_TEST_MAIL_HOST"
readonly PROXY_HOST="$HARBOLINTH_TEST_PROXY_HOST"
readonly ALICE="$HARBOLINTH_TEST_ALICE_ADDRESS"
readonly DELIVERY_TIMEOUT_S=15

work=$(mktemp -d)
chmod 0700 "$work"
trap 'rm -rf "$work"' EXIT

failures=0
passes=0

check() {
  local name="$1" out
  shift
  if out=$("$@" 2>&1); then
    echo "ok   $name"
    passes=$((passes + 1))
  else
    echo "FAIL $name"
    tail -n 40 <<<"$out" | while IFS= read -r line; do echo "       $line"; done
    failures=$((failures + 1))
  fi
}

fail() {
  echo "$*" >&2
  return 1
}

curl_quote() {
  local s="${1//\\/\\\\}"
  printf '"%s"' "${s//\"/\\\"}"
}

# Credentials go to curl through config files and to swaks through its environment, so they never
# appear in a process list.
write_curl_config() {
  local name="$1" key="$2" value="$3"
  {
    echo "$key = $(curl_quote "$value")"
    # curl takes its CA bundle from its own default, not from SSL_CERT_FILE.
    echo "cacert = $(curl_quote "$SSL_CERT_FILE")"
  } >"$work/$name.curl"
}

write_curl_config alice user "$ALICE:$HARBOLINTH_TEST_ALICE_PASSWORD"
write_curl_config bob user "$HARBOLINTH_TEST_BOB_ADDRESS:$HARBOLINTH_TEST_BOB_PASSWORD"
write_curl_config carol user "$HARBOLINTH_TEST_CAROL_ADDRESS:$HARBOLINTH_TEST_CAROL_PASSWORD"
write_curl_config alice-wrong user "$ALICE:not-$HARBOLINTH_TEST_ALICE_PASSWORD"
write_curl_config proxy proxy-user "$HARBOLINTH_TEST_PROXY_USER:$HARBOLINTH_TEST_PROXY_PASSWORD"
write_curl_config proxy-wrong proxy-user "$HARBOLINTH_TEST_PROXY_USER:wrong"

# curl_as ACCOUNT ARGS...: curl logged in as one of the accounts above.
curl_as() {
  local account="$1"
  shift
  curl -sS --max-time 30 -K "$work/$account.curl" "$@"
}

new_token() {
  echo "harbolinth-smoke-$$-$RANDOM$RANDOM"
}

write_message() {
  local file="$1" from="$2" to="$3" token="$4"
  printf 'From: %s\r\nTo: %s\r\nSubject: %s\r\n\r\nbody of %s\r\n' "$from" "$to" "$token" "$token" >"$file"
}

# swaks_send PASSWORD ARGS...: one mail from swaks; a password of "" means no AUTH.
swaks_send() {
  local password="$1"
  shift
  if [ -n "$password" ]; then
    SWAKS_OPT_auth_password="$password" swaks --server "$HOST" --tls-verify --auth LOGIN "$@"
  else
    swaks --server "$HOST" "$@"
  fi
}

# find_message ACCOUNT TOKEN URL CURL-ARGS...: prints the number of the message whose Subject is
# TOKEN, waiting for its delivery.
find_message() {
  local account="$1" token="$2" url="$3" number deadline=$((SECONDS + DELIVERY_TIMEOUT_S))
  shift 3
  while :; do
    for number in $(curl_as "$account" "$@" "$url/" -X UIDL | awk '{ print $1 }'); do
      if curl_as "$account" "$@" "$url/" -X "TOP $number 0" | tr -d '\r' | grep -qx "Subject: $token"; then
        echo "$number"
        return 0
      fi
    done
    if [ "$SECONDS" -ge "$deadline" ]; then
      fail "no message with subject $token arrived within ${DELIVERY_TIMEOUT_S} s"
      return
    fi
    sleep 0.3
  done
}

# fetch_and_delete ACCOUNT TOKEN URL CURL-ARGS...: RETR the message, check its body, DELE it and
# check that its UIDL is gone after the session ended.
fetch_and_delete() {
  local account="$1" token="$2" url="$3" number uidl
  shift 3
  number=$(find_message "$account" "$token" "$url" "$@") || return 1
  uidl=$(curl_as "$account" "$@" "$url/" -X UIDL | tr -d '\r' | awk -v n="$number" '$1 == n { print $2 }')
  [ -n "$uidl" ] || { fail "no UIDL for message $number"; return; }
  curl_as "$account" "$@" "$url/$number" | tr -d '\r' | grep -qx "body of $token" \
    || { fail "RETR $number did not return the body of $token"; return; }
  curl_as "$account" "$@" "$url/$number" -X DELE -I || { fail "DELE $number failed"; return; }
  if curl_as "$account" "$@" "$url/" -X UIDL | tr -d '\r' | awk '{ print $2 }' | grep -qxF "$uidl"; then
    fail "message $number (UIDL $uidl) is still there after DELE"
    return
  fi
}

# --- mail without a proxy --------------------------------------------------------------------------

send_587_fetch_995() {
  local token
  token=$(new_token)
  swaks_send "$HARBOLINTH_TEST_ALICE_PASSWORD" --port "$HARBOLINTH_TEST_SUBMISSION_PORT" --tls \
    --auth-user "$ALICE" --from "$ALICE" --to "$ALICE" --header "Subject: $token" --body "body of $token" \
    || return 1
  fetch_and_delete alice "$token" "pop3s://$HOST:$HARBOLINTH_TEST_POP3S_PORT"
}

send_465_fetch_110_stls() {
  local token
  token=$(new_token)
  swaks_send "$HARBOLINTH_TEST_ALICE_PASSWORD" --port "$HARBOLINTH_TEST_SUBMISSIONS_PORT" --tls-on-connect \
    --auth-user "$ALICE" --from "$ALICE" --to "$ALICE" --header "Subject: $token" --body "body of $token" \
    || return 1
  fetch_and_delete alice "$token" "pop3://$HOST:$HARBOLINTH_TEST_POP3_PORT" --ssl-reqd
}

# Port 25 takes mail for the test domain without AUTH, like any mail exchanger; carol's password
# holds spaces.
send_25_fetch_carol() {
  local token
  token=$(new_token)
  swaks_send "" --port "$HARBOLINTH_TEST_SMTP_PORT" --from "$HARBOLINTH_TEST_BOB_ADDRESS" \
    --to "$HARBOLINTH_TEST_CAROL_ADDRESS" --header "Subject: $token" --body "body of $token" || return 1
  fetch_and_delete carol "$token" "pop3s://$HOST:$HARBOLINTH_TEST_POP3S_PORT"
}

# The program logs in with USER and PASS, which curl never sends while SASL is offered.
pop3_user_pass_plain() {
  local reply
  reply=$(printf 'USER %s\r\nPASS %s\r\nSTAT\r\nQUIT\r\n' "$HARBOLINTH_TEST_BOB_ADDRESS" \
    "$HARBOLINTH_TEST_BOB_PASSWORD" | curl -sS --max-time 20 "telnet://$HARBOLINTH_TEST_MAIL_IP:$HARBOLINTH_TEST_POP3_PORT" | tr -d '\r')
  echo "$reply"
  grep -qx '+OK Logged in.' <<<"$reply" && grep -q '^+OK [0-9]* [0-9]*$' <<<"$reply"
}

# --- mail through each proxy -----------------------------------------------------------------------

# via_proxy CURL-PROXY-ARGS...: sends over 465 and fetches over 995 through the same proxy.
via_proxy() {
  local token message="$work/message.eml"
  token=$(new_token)
  write_message "$message" "$ALICE" "$ALICE" "$token"
  curl_as alice "$@" --login-options AUTH=LOGIN "smtps://$HOST:$HARBOLINTH_TEST_SUBMISSIONS_PORT" \
    --mail-from "$ALICE" --mail-rcpt "$ALICE" -T "$message" || return 1
  fetch_and_delete alice "$token" "pop3s://$HOST:$HARBOLINTH_TEST_POP3S_PORT" "$@"
}

# --- refusals --------------------------------------------------------------------------------------

# expect_curl_failure CODE TEXT CURL-ARGS...: curl must fail with exit CODE and say TEXT.
expect_curl_failure() {
  local code="$1" text="$2" out rc
  shift 2
  out=$(curl -sS -v --max-time 30 "$@" 2>&1)
  rc=$?
  [ "$rc" -eq "$code" ] && grep -qF -- "$text" <<<"$out" && return 0
  echo "$out" | tail -n 20
  fail "expected curl exit $code with '$text', got $rc"
}

# expect_swaks_failure CODE TEXT PASSWORD SWAKS-ARGS...
expect_swaks_failure() {
  local code="$1" text="$2" out rc
  shift 2
  out=$(swaks_send "$@" 2>&1)
  rc=$?
  [ "$rc" -eq "$code" ] && grep -qF -- "$text" <<<"$out" && return 0
  echo "$out" | tail -n 20
  fail "expected swaks exit $code with '$text', got $rc"
}

# curl never sends AUTH where it is not offered, so the server's answer needs a raw session.
auth_before_starttls() {
  local reply
  reply=$(printf 'EHLO smoke\r\nAUTH LOGIN\r\nQUIT\r\n' \
    | curl -sS --max-time 20 "telnet://$HARBOLINTH_TEST_MAIL_IP:$HARBOLINTH_TEST_SUBMISSION_PORT" | tr -d '\r')
  echo "$reply"
  grep -qx '530 5.7.0 Must issue a STARTTLS command first' <<<"$reply"
}

pop3s="pop3s://$HOST:$HARBOLINTH_TEST_POP3S_PORT/"
http_proxy="http://$PROXY_HOST:$HARBOLINTH_TEST_HTTP_PROXY_PORT"
http_auth_proxy="http://$PROXY_HOST:$HARBOLINTH_TEST_HTTP_PROXY_AUTH_PORT"
socks="$PROXY_HOST:$HARBOLINTH_TEST_SOCKS_PORT"
socks_auth="$PROXY_HOST:$HARBOLINTH_TEST_SOCKS_AUTH_PORT"

check "submission 587: STARTTLS, AUTH LOGIN, send; pop3s 995: fetch, DELE" send_587_fetch_995
check "submissions 465: TLS, AUTH LOGIN, send; pop3 110: STLS, fetch, DELE" send_465_fetch_110_stls
check "smtp 25: no AUTH, bob to carol; pop3s 995 as carol: fetch, DELE" send_25_fetch_carol
check "pop3 110: USER/PASS in clear text as bob" pop3_user_pass_plain

check "socks4 $socks (address resolved by the client)" via_proxy --socks4 "$socks"
check "socks5 $socks (host name resolved by the proxy)" via_proxy --socks5-hostname "$socks"
check "socks5 $socks_auth with user name and password" via_proxy --socks5-hostname "$socks_auth" -K "$work/proxy.curl"
check "http CONNECT $http_proxy" via_proxy -p --proxy "$http_proxy"
check "http CONNECT $http_auth_proxy with Basic credentials" via_proxy -p --proxy "$http_auth_proxy" -K "$work/proxy.curl"

check "pop3s: wrong password refused" \
  expect_curl_failure 67 "-ERR [AUTH] Authentication failed." -K "$work/alice-wrong.curl" "$pop3s"
check "submission 587: wrong password refused" \
  expect_swaks_failure 28 "535 5.7.8" "not-$HARBOLINTH_TEST_ALICE_PASSWORD" \
  --port "$HARBOLINTH_TEST_SUBMISSION_PORT" --tls --auth-user "$ALICE" --from "$ALICE" --to "$ALICE"
check "submission 587: AUTH before STARTTLS refused" auth_before_starttls
check "smtp 25: unknown recipient refused" \
  expect_swaks_failure 24 "550 5.1.1" "" --port "$HARBOLINTH_TEST_SMTP_PORT" --from "$ALICE" \
  --to "nobody@$HARBOLINTH_TEST_MAIL_DOMAIN"
check "smtp 25: relaying to another domain refused" \
  expect_swaks_failure 24 "554 5.7.1" "" --port "$HARBOLINTH_TEST_SMTP_PORT" --from "$ALICE" \
  --to "someone@example.com"
check "certificate refused for another host name" \
  expect_curl_failure 60 "SSL: no alternative certificate subject name matches" -K "$work/alice.curl" \
  --resolve "other.$HARBOLINTH_TEST_MAIL_DOMAIN:$HARBOLINTH_TEST_POP3S_PORT:$HARBOLINTH_TEST_MAIL_IP" \
  "pop3s://other.$HARBOLINTH_TEST_MAIL_DOMAIN:$HARBOLINTH_TEST_POP3S_PORT/"
check "certificate refused without the local CA" \
  expect_curl_failure 60 "self-signed certificate in certificate chain" -K "$work/alice.curl" \
  --cacert /etc/ssl/certs/ca-certificates.crt "$pop3s"
check "socks5 $socks_auth: no credentials refused" \
  expect_curl_failure 97 "No authentication method was acceptable" -K "$work/alice.curl" \
  --socks5-hostname "$socks_auth" "$pop3s"
check "socks5 $socks_auth: wrong password refused" \
  expect_curl_failure 97 "User was rejected by the SOCKS5 server" -K "$work/alice.curl" \
  -K "$work/proxy-wrong.curl" --socks5-hostname "$socks_auth" "$pop3s"
check "http CONNECT $http_auth_proxy: no credentials give 407" \
  expect_curl_failure 56 "CONNECT tunnel failed, response 407" -K "$work/alice.curl" \
  -p --proxy "$http_auth_proxy" "$pop3s"
check "http CONNECT $http_auth_proxy: wrong credentials give 401" \
  expect_curl_failure 56 "CONNECT tunnel failed, response 401" -K "$work/alice.curl" \
  -K "$work/proxy-wrong.curl" -p --proxy "$http_auth_proxy" "$pop3s"
check "http CONNECT $http_proxy: a port not listed gives 403" \
  expect_curl_failure 56 "CONNECT tunnel failed, response 403" \
  -p --proxy "$http_proxy" "telnet://$HARBOLINTH_TEST_MAIL_IP:$HARBOLINTH_TEST_SOCKS_PORT"

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
