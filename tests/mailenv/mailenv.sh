#!/usr/bin/env bash
# Real mail servers and proxies on loopback for the integration tests: Postfix (SMTP), Dovecot (POP3),
# dante (SOCKS4/5) and tinyproxy (HTTP CONNECT), with a local CA so that clients can verify certificates.
#
# Usage: mailenv.sh install|start|stop|status|env|reset-mailboxes|deliver ACCOUNT FILE|FOLDER...
# Runs as root on Debian 12 without systemd. Every command can be repeated safely.
# HARBOLINTH_MAILENV_DIR overrides the state folder, HARBOLINTH_MAILENV_MAILROOT the Maildir root.
set -euo pipefail

readonly STATE_DIR="${HARBOLINTH_MAILENV_DIR:-/var/lib/harbolinth-mailenv}"
readonly MAIL_ROOT="${HARBOLINTH_MAILENV_MAILROOT:-/var/vmail}"
readonly TLS_DIR="$STATE_DIR/tls"

readonly DOMAIN="harbolinth.test"
readonly MAIL_HOST="mail.$DOMAIN"
readonly LOOPBACK="127.0.0.1"

readonly SMTP_PORT=25 SUBMISSIONS_PORT=465 SUBMISSION_PORT=587 POP3_PORT=110 POP3S_PORT=995
readonly SOCKS_PORT=1080 SOCKS_AUTH_PORT=1081 HTTP_PROXY_PORT=8888 HTTP_PROXY_AUTH_PORT=8889
# Servers that offer no TLS at all (no STLS, no STARTTLS), as an old server, or a path where
# someone strikes the offer, looks to a client. Dovecot decides TLS by the local address, so
# its listener has an address of its own on the loopback network.
readonly PLAIN_POP3_IP="127.0.0.2" PLAIN_POP3_PORT=1110 PLAIN_SMTP_PORT=2526
readonly MAIL_PORTS=("$SMTP_PORT" "$SUBMISSIONS_PORT" "$SUBMISSION_PORT" "$POP3_PORT" "$POP3S_PORT"
  "$PLAIN_SMTP_PORT")
readonly MESSAGE_SIZE_LIMIT=52428800 # 50 MiB

# Fixed credentials of a throw-away test fixture; they exist only here and in the state folder.
readonly ACCOUNTS=(alice bob carol dave erin frank grace heidi ivan judy kate leo)
declare -A ACCOUNT_PASSWORD=([alice]='Alice-pw:1' [bob]='Bob-pw-2' [carol]='Carol pw 3' [dave]='Dave-pw-4' [erin]='Erin-pw-5' [frank]='Frank-pw-6' [grace]='Grace pw 7' [heidi]='Heidi-pw:8' [ivan]='Ivan-pw-9' [judy]='Judy pw 10' [kate]='Kate-pw-11' [leo]='Leo-pw-12')
readonly PROXY_USER="proxyuser"
readonly PROXY_PASSWORD="Proxy-pw-1"

readonly PACKAGES=(
  postfix dovecot-core dovecot-pop3d dovecot-lmtpd dante-server tinyproxy
  openssl ca-certificates curl python3 swaks libnet-ssleay-perl libauthen-sasl-perl libio-socket-ssl-perl
)

readonly POSTFIX_PID_FILE="/var/spool/postfix/pid/master.pid"
readonly DOVECOT_PID_FILE="/run/dovecot/master.pid"
readonly POSTFIX_SOCKET_DIR="/var/spool/postfix/private"
readonly MAILBOX_MAP="/etc/postfix/harbolinth-mailboxes"

# Each daemon: its name, its binary (to recognise its pid), its ports and its pid file.
readonly DAEMONS=(postfix dovecot danted-socks danted-socks-auth tinyproxy-http tinyproxy-http-auth)
declare -A DAEMON_BINARY=(
  [postfix]=/usr/lib/postfix/sbin/master [dovecot]=/usr/sbin/dovecot
  [danted-socks]=/usr/sbin/danted [danted-socks-auth]=/usr/sbin/danted
  [tinyproxy-http]=/usr/bin/tinyproxy [tinyproxy-http-auth]=/usr/bin/tinyproxy
)
declare -A DAEMON_PORTS=(
  [postfix]="$SMTP_PORT $SUBMISSIONS_PORT $SUBMISSION_PORT $PLAIN_SMTP_PORT"
  [dovecot]="$POP3_PORT $POP3S_PORT $PLAIN_POP3_IP:$PLAIN_POP3_PORT"
  [danted-socks]="$SOCKS_PORT" [danted-socks-auth]="$SOCKS_AUTH_PORT"
  [tinyproxy-http]="$HTTP_PROXY_PORT" [tinyproxy-http-auth]="$HTTP_PROXY_AUTH_PORT"
)
declare -A DAEMON_PID_FILE=(
  [postfix]="$POSTFIX_PID_FILE" [dovecot]="$DOVECOT_PID_FILE"
  [danted-socks]="$STATE_DIR/danted-socks.pid" [danted-socks-auth]="$STATE_DIR/danted-socks-auth.pid"
  [tinyproxy-http]="$STATE_DIR/tinyproxy-http.pid" [tinyproxy-http-auth]="$STATE_DIR/tinyproxy-http-auth.pid"
)

readonly START_TIMEOUT_S=20
readonly STOP_TIMEOUT_S=20

log() { echo "mailenv: $*"; }
die() { echo "mailenv: $*" >&2; exit 1; }

# ---------------------------------------------------------------------------------------------------
# Packages

missing_packages() {
  local pkg status
  for pkg in "${PACKAGES[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || echo "$pkg"
  done
}

cmd_install() {
  local missing
  missing=$(missing_packages | tr '\n' ' ')
  missing="${missing% }"
  [ -z "$missing" ] && return 0
  log "installing: $missing"

  # Without systemd, postinst scripts would start each daemon with Debian's configuration; the
  # policy hook forbids that. Keep an existing hook; remove only the one added here.
  local addedPolicy=""
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
    chmod 0755 /usr/sbin/policy-rc.d
    addedPolicy=1
    trap 'rm -f /usr/sbin/policy-rc.d' EXIT
  fi

  echo "postfix postfix/main_mailer_type select No configuration" | debconf-set-selections
  apt-get update -qq
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing

  if [ -n "$addedPolicy" ]; then
    rm -f /usr/sbin/policy-rc.d
    trap - EXIT
  fi
}

# ---------------------------------------------------------------------------------------------------
# Small helpers

# Replaces a file only when its content changes, so a repeated start leaves running daemons and
# file times alone.
write_file() {
  local path="$1" mode="$2" tmp
  tmp=$(mktemp "$path.XXXXXX")
  cat >"$tmp"
  chmod "$mode" "$tmp"
  if [ -f "$path" ] && cmp -s "$tmp" "$path"; then
    rm -f "$tmp"
    return 0
  fi
  mv -f "$tmp" "$path"
}

read_pid() {
  local file="$1" pid
  [ -r "$file" ] || return 1
  pid=$(tr -dc '0-9' <"$file" | head -c 10)
  [ -n "$pid" ] || return 1
  echo "$pid"
}

# Prints the pid of a daemon only when that pid still runs the daemon's binary (a stale pid file
# may name an unrelated process by now).
daemon_pid() {
  local name="$1" pid exe
  pid=$(read_pid "${DAEMON_PID_FILE[$name]}") || return 1
  exe=$(readlink "/proc/$pid/exe" 2>/dev/null) || return 1
  [ "${exe% (deleted)}" = "${DAEMON_BINARY[$name]}" ] || return 1
  echo "$pid"
}

# A port on the mail address, or "ADDRESS:PORT".
port_answers() {
  local address="$LOOPBACK" port="$1"
  if [[ "$1" == *:* ]]; then
    address="${1%:*}"
    port="${1##*:}"
  fi
  (exec 3<>"/dev/tcp/$address/$port") 2>/dev/null
}

all_ports() {
  echo "${MAIL_PORTS[@]}" "$PLAIN_POP3_IP:$PLAIN_POP3_PORT" "$SOCKS_PORT" "$SOCKS_AUTH_PORT" \
    "$HTTP_PROXY_PORT" "$HTTP_PROXY_AUTH_PORT"
}

shell_quote() {
  local s="$1"
  printf "'%s'" "${s//\'/\'\\\'\'}"
}

# ---------------------------------------------------------------------------------------------------
# Users, names, certificates

ensure_system_user() {
  local user="$1" home="$2"
  id -u "$user" >/dev/null 2>&1 && return 0
  useradd --system --user-group --no-create-home --home-dir "$home" --shell /usr/sbin/nologin "$user"
}

ensure_users() {
  ensure_system_user vmail "$MAIL_ROOT"
  ensure_system_user "$PROXY_USER" /nonexistent
  # dante checks SOCKS5 user names against the system's password database.
  printf '%s:%s\n' "$PROXY_USER" "$PROXY_PASSWORD" | chpasswd
}

ensure_hosts_entry() {
  local pattern
  pattern="^[[:space:]]*${LOOPBACK//./\\.}[[:space:]]+([^#]*[[:space:]])?${MAIL_HOST//./\\.}([[:space:]]|\$)"
  grep -Eq "$pattern" /etc/hosts && return 0
  echo "$LOOPBACK $MAIL_HOST" >>/etc/hosts
}

write_openssl_config() {
  write_file "$TLS_DIR/openssl.cnf" 0600 <<EOF
[req]
distinguished_name = dn
prompt = no
[dn]
CN = unused
[ca_ext]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[server_ext]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:$MAIL_HOST, DNS:localhost, IP:$LOOPBACK
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid, issuer
EOF
}

certificates_valid() {
  [ -s "$TLS_DIR/ca.key" ] && [ -s "$TLS_DIR/ca.pem" ] && [ -s "$TLS_DIR/server.key" ] \
    && [ -s "$TLS_DIR/server.pem" ] || return 1
  openssl verify -CAfile "$TLS_DIR/ca.pem" "$TLS_DIR/server.pem" >/dev/null 2>&1 || return 1
  # A certificate that is about to expire would fail the tests on some later day for no visible reason.
  openssl x509 -in "$TLS_DIR/server.pem" -noout -checkend 604800 >/dev/null 2>&1 || return 1
  openssl x509 -in "$TLS_DIR/ca.pem" -noout -checkend 604800 >/dev/null 2>&1
}

ensure_certificates() {
  install -d -m 0700 "$TLS_DIR"
  write_openssl_config
  if ! certificates_valid; then
    log "creating the test CA and the server certificate for $MAIL_HOST"
    local cnf="$TLS_DIR/openssl.cnf"
    openssl req -x509 -new -newkey rsa:2048 -nodes -sha256 -days 3650 -config "$cnf" \
      -extensions ca_ext -subj "/O=Harbolinth tests/CN=Harbolinth Test CA" \
      -keyout "$TLS_DIR/ca.key" -out "$TLS_DIR/ca.pem" 2>/dev/null
    openssl req -new -newkey rsa:2048 -nodes -sha256 -config "$cnf" -subj "/CN=$MAIL_HOST" \
      -keyout "$TLS_DIR/server.key" -out "$TLS_DIR/server.csr" 2>/dev/null
    openssl x509 -req -sha256 -days 825 -in "$TLS_DIR/server.csr" -CA "$TLS_DIR/ca.pem" \
      -CAkey "$TLS_DIR/ca.key" -set_serial "0x$(openssl rand -hex 16)" \
      -extfile "$cnf" -extensions server_ext -out "$TLS_DIR/server.pem" 2>/dev/null
    rm -f "$TLS_DIR/server.csr"
    chmod 0600 "$TLS_DIR/ca.key" "$TLS_DIR/server.key"
  fi
  cat "$TLS_DIR/server.pem" "$TLS_DIR/ca.pem" | write_file "$TLS_DIR/server-chain.pem" 0644
  local systemBundle=/etc/ssl/certs/ca-certificates.crt
  { [ -r "$systemBundle" ] && cat "$systemBundle"; cat "$TLS_DIR/ca.pem"; } \
    | write_file "$TLS_DIR/ca-bundle.pem" 0644
}

# ---------------------------------------------------------------------------------------------------
# Mailboxes and Dovecot

maildir_of() {
  echo "$MAIL_ROOT/$DOMAIN/$1/Maildir"
}

ensure_maildirs() {
  install -d -o vmail -g vmail -m 0700 "$MAIL_ROOT" "$MAIL_ROOT/$DOMAIN"
  local user dir
  for user in "${ACCOUNTS[@]}"; do
    dir=$(maildir_of "$user")
    install -d -o vmail -g vmail -m 0700 "$MAIL_ROOT/$DOMAIN/$user" "$dir" "$dir/cur" "$dir/new" "$dir/tmp"
  done
}

# True when the stored SHA512-CRYPT hash of every account still matches its password; new salts on
# every start would rewrite the file for nothing.
password_file_current() {
  local file="$1" user hash salt
  [ -s "$file" ] || return 1
  [ "$(wc -l <"$file")" -eq "${#ACCOUNTS[@]}" ] || return 1
  for user in "${ACCOUNTS[@]}"; do
    hash=$(awk -F: -v u="$user@$DOMAIN" '$1 == u { sub(/^\{SHA512-CRYPT\}/, "", $2); print $2 }' "$file")
    [ -n "$hash" ] || return 1
    salt=$(cut -d'$' -f3 <<<"$hash")
    [ "$(printf '%s\n' "${ACCOUNT_PASSWORD[$user]}" | openssl passwd -6 -salt "$salt" -stdin)" = "$hash" ] \
      || return 1
  done
}

write_password_file() {
  local file="$STATE_DIR/dovecot-users" user
  password_file_current "$file" && return 0
  # The passwords go through standard input so that they never show in a process list.
  for user in "${ACCOUNTS[@]}"; do
    printf '%s@%s:{SHA512-CRYPT}%s::::::\n' "$user" "$DOMAIN" \
      "$(printf '%s\n' "${ACCOUNT_PASSWORD[$user]}" | openssl passwd -6 -stdin)"
  done | write_file "$file" 0600
}

write_dovecot_config() {
  local vmailUid dhLine=""
  vmailUid=$(id -u vmail)
  [ -r /usr/share/dovecot/dh.pem ] && dhLine="ssl_dh = </usr/share/dovecot/dh.pem"
  write_file "$STATE_DIR/dovecot.conf" 0600 <<EOF
# Generated by mailenv.sh; changes are overwritten.
protocols = pop3 lmtp
listen = $LOOPBACK
# Names this server in the Received headers it adds, whatever the machine is called.
hostname = $MAIL_HOST
log_path = $STATE_DIR/dovecot.log
auth_verbose = yes

# USER/PASS must work on 110 without STLS too.
disable_plaintext_auth = no
auth_mechanisms = plain login
auth_username_format = %Lu

ssl = yes
ssl_cert = <$TLS_DIR/server-chain.pem
ssl_key = <$TLS_DIR/server.key
$dhLine

mail_location = maildir:$MAIL_ROOT/%d/%n/Maildir
first_valid_uid = $vmailUid
pop3_uidl_format = %08Xu%08Xv

passdb {
  driver = passwd-file
  args = scheme=SHA512-CRYPT $STATE_DIR/dovecot-users
}
userdb {
  driver = static
  args = uid=vmail gid=vmail home=$MAIL_ROOT/%d/%n
}

service pop3-login {
  inet_listener pop3 {
    port = $POP3_PORT
  }
  inet_listener pop3s {
    port = $POP3S_PORT
    ssl = yes
  }
  inet_listener pop3-plain {
    address = $PLAIN_POP3_IP
    port = $PLAIN_POP3_PORT
  }
}
# No STLS on the plain-only listener's address.
local $PLAIN_POP3_IP {
  ssl = no
}
service lmtp {
  unix_listener $POSTFIX_SOCKET_DIR/dovecot-lmtp {
    user = postfix
    group = postfix
    mode = 0600
  }
}
service auth {
  # The password file lives in the root-only state folder.
  user = root
  unix_listener $POSTFIX_SOCKET_DIR/auth {
    user = postfix
    group = postfix
    mode = 0660
  }
}
protocol lmtp {
  postmaster_address = postmaster@$DOMAIN
}
EOF
}

# ---------------------------------------------------------------------------------------------------
# Postfix

write_postfix_config() {
  local user
  for user in "${ACCOUNTS[@]}"; do
    echo "$user@$DOMAIN OK"
  done | write_file "$MAILBOX_MAP" 0644

  write_file /etc/postfix/main.cf 0644 <<EOF
# Generated by the Harbolinth test mail environment (tests/mailenv/mailenv.sh); changes are overwritten.
compatibility_level = 3.6
myhostname = $MAIL_HOST
mydomain = $DOMAIN
myorigin = \$mydomain
smtpd_banner = \$myhostname ESMTP
biff = no

inet_interfaces = $LOOPBACK
inet_protocols = ipv4
mynetworks = 127.0.0.0/8

# Only the test domain is delivered (to Dovecot); every other destination fails here, so no mail
# ever leaves the machine.
mydestination =
local_recipient_maps =
alias_maps =
alias_database =
relayhost =
local_transport = error:5.1.1 local delivery is disabled on this test server
default_transport = error:5.7.1 this test server delivers to $DOMAIN only
relay_transport = error:5.7.1 this test server delivers to $DOMAIN only
virtual_mailbox_domains = $DOMAIN
virtual_mailbox_maps = texthash:$MAILBOX_MAP
virtual_transport = lmtp:unix:private/dovecot-lmtp

message_size_limit = $MESSAGE_SIZE_LIMIT
mailbox_size_limit = 0

smtpd_sasl_type = dovecot
smtpd_sasl_path = private/auth
smtpd_sasl_auth_enable = yes
smtpd_relay_restrictions = permit_sasl_authenticated, reject_unauth_destination

smtpd_tls_security_level = may
smtpd_tls_cert_file = $TLS_DIR/server-chain.pem
smtpd_tls_key_file = $TLS_DIR/server.key
smtp_tls_security_level = none

maillog_file = $STATE_DIR/postfix.log
maillog_file_prefixes = $STATE_DIR
EOF

  # No service is chrooted: the chroot would need copies of the state folder's files.
  write_file /etc/postfix/master.cf 0644 <<EOF
# Generated by the Harbolinth test mail environment (tests/mailenv/mailenv.sh); changes are overwritten.
# service  type  private unpriv  chroot  wakeup  maxproc command + args
smtp       inet  n       -       n       -       -       smtpd
submission inet  n       -       n       -       -       smtpd
  -o syslog_name=postfix/submission
  -o smtpd_tls_security_level=encrypt
  -o smtpd_sasl_auth_enable=yes
  -o smtpd_tls_auth_only=yes
  -o smtpd_relay_restrictions=permit_sasl_authenticated,reject
  -o smtpd_recipient_restrictions=permit_sasl_authenticated,reject
submissions inet n       -       n       -       -       smtpd
  -o syslog_name=postfix/submissions
  -o smtpd_tls_wrappermode=yes
  -o smtpd_sasl_auth_enable=yes
  -o smtpd_relay_restrictions=permit_sasl_authenticated,reject
  -o smtpd_recipient_restrictions=permit_sasl_authenticated,reject
# A server without STARTTLS that still takes AUTH in the clear.
$PLAIN_SMTP_PORT       inet  n       -       n       -       -       smtpd
  -o syslog_name=postfix/plaintext
  -o smtpd_tls_security_level=none
  -o smtpd_sasl_auth_enable=yes
  -o smtpd_relay_restrictions=permit_sasl_authenticated,reject
  -o smtpd_recipient_restrictions=permit_sasl_authenticated,reject
pickup     unix  n       -       n       60      1       pickup
cleanup    unix  n       -       n       -       0       cleanup
qmgr       unix  n       -       n       300     1       qmgr
tlsmgr     unix  -       -       n       1000?   1       tlsmgr
rewrite    unix  -       -       n       -       -       trivial-rewrite
bounce     unix  -       -       n       -       0       bounce
defer      unix  -       -       n       -       0       bounce
trace      unix  -       -       n       -       0       bounce
verify     unix  -       -       n       -       1       verify
flush      unix  n       -       n       1000?   0       flush
proxymap   unix  -       -       n       -       -       proxymap
proxywrite unix  -       -       n       -       1       proxymap
smtp       unix  -       -       n       -       -       smtp
relay      unix  -       -       n       -       -       smtp
showq      unix  n       -       n       -       -       showq
error      unix  -       -       n       -       -       error
retry      unix  -       -       n       -       -       error
discard    unix  -       -       n       -       -       discard
local      unix  -       n       n       -       -       local
virtual    unix  -       n       n       -       -       virtual
lmtp       unix  -       -       n       -       -       lmtp
anvil      unix  -       -       n       -       1       anvil
scache     unix  -       -       n       -       1       scache
postlog    unix-dgram n  -       n       -       1       postlogd
EOF
}

# ---------------------------------------------------------------------------------------------------
# Proxies

write_dante_config() {
  local name="$1" port="$2" method="$3"
  write_file "$STATE_DIR/$name.conf" 0600 <<EOF
# Generated by mailenv.sh; changes are overwritten.
logoutput: stderr
internal: $LOOPBACK port = $port
external: $LOOPBACK
clientmethod: none
socksmethod: $method
user.privileged: root
user.unprivileged: nobody

client pass {
  from: 127.0.0.0/8 to: 0.0.0.0/0
  log: error
}
socks pass {
  from: 127.0.0.0/8 to: 127.0.0.0/8
  command: connect
  log: error
}
socks pass {
  from: 127.0.0.0/8 to: $MAIL_HOST
  command: connect
  log: error
}
socks pass {
  from: 127.0.0.0/8 to: localhost
  command: connect
  log: error
}
EOF
}

write_tinyproxy_config() {
  local name="$1" port="$2" withAuth="$3" connectPort authLine=""
  [ -n "$withAuth" ] && authLine="BasicAuth $PROXY_USER $PROXY_PASSWORD"
  {
    cat <<EOF
# Generated by mailenv.sh; changes are overwritten.
User tinyproxy
Group tinyproxy
Port $port
Listen $LOOPBACK
Timeout 600
MaxClients 100
Allow 127.0.0.1
LogLevel Info
DisableViaHeader Yes
$authLine
EOF
    for connectPort in "${MAIL_PORTS[@]}"; do
      echo "ConnectPort $connectPort"
    done
  } | write_file "$STATE_DIR/$name.conf" 0600
}

# ---------------------------------------------------------------------------------------------------
# Daemons

# Every daemon starts in a session of its own, with no terminal input and its output in a log file:
# a CI step that captures this script's output must not wait for a daemon that still holds the pipe.
# Nor does it keep any other descriptor of the caller: a lock held around this script (flock on the
# test lock) would otherwise stay held by the daemons for as long as they run.
close_inherited_fds() {
  local fd
  for fd in /proc/"$BASHPID"/fd/*; do
    fd=${fd##*/}
    if [ "$fd" -gt 2 ]; then eval "exec $fd>&-" 2>/dev/null || true; fi
  done
}

launch() {
  local logFile="$1"
  shift
  (close_inherited_fds; exec setsid "$@" </dev/null >>"$logFile" 2>&1)
}

launch_background() {
  local name="$1"
  shift
  (close_inherited_fds; exec setsid "$@" </dev/null >>"$STATE_DIR/$name.log" 2>&1) &
  # Without job control the background job is no group leader, so setsid execs in place and $! is
  # the daemon itself.
  echo $! >"${DAEMON_PID_FILE[$name]}"
}

start_daemon() {
  local name="$1"
  case "$name" in
    postfix) launch "$STATE_DIR/postfix-start.log" postfix start ;;
    dovecot) launch "$STATE_DIR/dovecot-start.log" dovecot -c "$STATE_DIR/dovecot.conf" ;;
    danted-*)
      launch_background "$name" /usr/sbin/danted -f "$STATE_DIR/$name.conf" -p "${DAEMON_PID_FILE[$name]}"
      ;;
    tinyproxy-*) launch_background "$name" /usr/bin/tinyproxy -d -c "$STATE_DIR/$name.conf" ;;
  esac
}

greeting_ok() {
  local port="$1" expected="$2" address="${3:-$LOOPBACK}" line
  line=$(timeout 3 bash -c "exec 3<>/dev/tcp/$address/$port && head -n1 <&3" 2>/dev/null) || return 1
  [[ "$line" == "$expected"* ]]
}

# The plain-text ports are checked by their greeting, which proves the spawned server process
# works and not only the listener; the TLS and proxy ports by a connection.
environment_answers() {
  local port
  greeting_ok "$SMTP_PORT" "220 " || return 1
  greeting_ok "$SUBMISSION_PORT" "220 " || return 1
  greeting_ok "$POP3_PORT" "+OK" || return 1
  greeting_ok "$PLAIN_SMTP_PORT" "220 " || return 1
  greeting_ok "$PLAIN_POP3_PORT" "+OK" "$PLAIN_POP3_IP" || return 1
  for port in "$SUBMISSIONS_PORT" "$POP3S_PORT" "$SOCKS_PORT" "$SOCKS_AUTH_PORT" "$HTTP_PROXY_PORT" \
    "$HTTP_PROXY_AUTH_PORT"; do
    port_answers "$port" || return 1
  done
}

print_logs() {
  local file
  for file in "$STATE_DIR"/*.log; do
    [ -f "$file" ] || continue
    echo "----- $file (last 40 lines)"
    tail -n 40 "$file"
  done
}

running_daemons() {
  local name
  for name in "${DAEMONS[@]}"; do
    daemon_pid "$name" >/dev/null && echo "$name"
  done
}

prepare() {
  install -d -m 0700 "$STATE_DIR"
  chmod 0700 "$STATE_DIR"
  ensure_users
  ensure_hosts_entry
  ensure_certificates
  ensure_maildirs
  write_password_file
  write_dovecot_config
  write_postfix_config
  write_dante_config danted-socks "$SOCKS_PORT" none
  write_dante_config danted-socks-auth "$SOCKS_AUTH_PORT" username
  write_tinyproxy_config tinyproxy-http "$HTTP_PROXY_PORT" ""
  write_tinyproxy_config tinyproxy-http-auth "$HTTP_PROXY_AUTH_PORT" yes
}

cmd_start() {
  cmd_install
  local name port started=0
  if [ "$(running_daemons | wc -l)" -eq "${#DAEMONS[@]}" ]; then
    log "already running"
    return 0
  fi
  prepare
  for name in "${DAEMONS[@]}"; do
    daemon_pid "$name" >/dev/null && continue
    # Another server on one of these ports (Debian's default MTA, say) would answer the checks
    # below in place of the one started here.
    for port in ${DAEMON_PORTS[$name]}; do
      port_answers "$port" && die "port $port is taken by a process this script did not start"
    done
    start_daemon "$name"
    started=$((started + 1))
  done

  local deadline=$((SECONDS + START_TIMEOUT_S))
  until environment_answers; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "mailenv: the servers did not answer within ${START_TIMEOUT_S} s" >&2
      print_logs >&2
      exit 1
    fi
    sleep 0.2
  done
  log "started $started daemon(s); mail host $MAIL_HOST, state in $STATE_DIR"
}

cmd_stop() {
  local name pid port daemonPorts pids=() ports=()
  for name in "${DAEMONS[@]}"; do
    pid=$(daemon_pid "$name") || continue
    pids+=("$pid")
    read -ra daemonPorts <<<"${DAEMON_PORTS[$name]}"
    ports+=("${daemonPorts[@]}")
    kill -TERM "$pid" 2>/dev/null || true
  done

  # Each daemon needs about two seconds to exit, so all are signalled first and awaited together;
  # login and service processes may outlive their master briefly and still hold the listeners.
  local deadline=$((SECONDS + STOP_TIMEOUT_S)) busy
  while :; do
    busy=""
    for pid in "${pids[@]}"; do
      kill -0 "$pid" 2>/dev/null && busy="pid $pid"
    done
    if [ -z "$busy" ]; then
      for port in "${ports[@]}"; do
        port_answers "$port" && busy="port $port"
      done
    fi
    [ -z "$busy" ] && break
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "mailenv: still busy after ${STOP_TIMEOUT_S} s: $busy" >&2
      exit 1
    fi
    sleep 0.2
  done
  rm -f "$STATE_DIR"/danted-*.pid "$STATE_DIR"/tinyproxy-*.pid
  log "stopped ${#pids[@]} daemon(s)"
}

cmd_status() {
  local name pid port down=0
  for name in "${DAEMONS[@]}"; do
    if pid=$(daemon_pid "$name"); then
      printf '%-22s running (pid %s)\n' "$name" "$pid"
    else
      printf '%-22s stopped\n' "$name"
      down=1
    fi
  done
  for port in $(all_ports); do
    if port_answers "$port"; then
      printf 'port %-17s answers\n' "$port"
    else
      printf 'port %-17s closed\n' "$port"
      down=1
    fi
  done
  return "$down"
}

cmd_env() {
  local user upper
  echo "export SSL_CERT_FILE=$(shell_quote "$TLS_DIR/ca-bundle.pem")"
  echo "export HARBOLINTH_TEST_CA_FILE=$(shell_quote "$TLS_DIR/ca.pem")"
  echo "export HARBOLINTH_TEST_MAILENV_DIR=$(shell_quote "$STATE_DIR")"
  echo "export HARBOLINTH_TEST_MAIL_HOST=$MAIL_HOST"
  echo "export HARBOLINTH_TEST_MAIL_IP=$LOOPBACK"
  echo "export HARBOLINTH_TEST_MAIL_DOMAIN=$DOMAIN"
  echo "export HARBOLINTH_TEST_SMTP_PORT=$SMTP_PORT"
  echo "export HARBOLINTH_TEST_SUBMISSIONS_PORT=$SUBMISSIONS_PORT"
  echo "export HARBOLINTH_TEST_SUBMISSION_PORT=$SUBMISSION_PORT"
  echo "export HARBOLINTH_TEST_POP3_PORT=$POP3_PORT"
  echo "export HARBOLINTH_TEST_POP3S_PORT=$POP3S_PORT"
  echo "export HARBOLINTH_TEST_MESSAGE_SIZE_LIMIT=$MESSAGE_SIZE_LIMIT"
  echo "export HARBOLINTH_TEST_PLAIN_POP3_IP=$PLAIN_POP3_IP"
  echo "export HARBOLINTH_TEST_PLAIN_POP3_PORT=$PLAIN_POP3_PORT"
  echo "export HARBOLINTH_TEST_PLAIN_SMTP_PORT=$PLAIN_SMTP_PORT"
  for user in "${ACCOUNTS[@]}"; do
    upper=${user^^}
    echo "export HARBOLINTH_TEST_${upper}_ADDRESS=$user@$DOMAIN"
    echo "export HARBOLINTH_TEST_${upper}_PASSWORD=$(shell_quote "${ACCOUNT_PASSWORD[$user]}")"
  done
  echo "export HARBOLINTH_TEST_PROXY_HOST=$LOOPBACK"
  echo "export HARBOLINTH_TEST_SOCKS_PORT=$SOCKS_PORT"
  echo "export HARBOLINTH_TEST_SOCKS_AUTH_PORT=$SOCKS_AUTH_PORT"
  echo "export HARBOLINTH_TEST_HTTP_PROXY_PORT=$HTTP_PROXY_PORT"
  echo "export HARBOLINTH_TEST_HTTP_PROXY_AUTH_PORT=$HTTP_PROXY_AUTH_PORT"
  echo "export HARBOLINTH_TEST_PROXY_USER=$PROXY_USER"
  echo "export HARBOLINTH_TEST_PROXY_PASSWORD=$(shell_quote "$PROXY_PASSWORD")"
}

postfix_queue_empty() {
  local queue
  for queue in maildrop incoming active deferred hold; do
    [ -z "$(find "/var/spool/postfix/$queue" -type f -print -quit 2>/dev/null)" ] || return 1
  done
}

# Empties the test mailboxes between test cases. Mail still on its way would land in the next case,
# so the queue is drained first (and purged if it does not drain). Dovecot's index files stay, so
# UIDLs are never reused.
cmd_reset_mailboxes() {
  local deadline=$((SECONDS + 10)) user dir
  until postfix_queue_empty; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      log "purging mail that did not leave the queue"
      postsuper -d ALL >/dev/null 2>&1 || true
      break
    fi
    sleep 0.1
  done
  for user in "${ACCOUNTS[@]}"; do
    dir=$(maildir_of "$user")
    [ -d "$dir" ] || continue
    find "$dir/new" "$dir/cur" "$dir/tmp" -mindepth 1 -type f -delete
  done
}

# Puts mails (files in the form a server stores: headers, a blank line, the body; or folders
# of them) straight into a test mailbox, past SMTP and its size limit. The files travel through a Maildir of their own
# that dovecot imports in one go, so thousands of mails take about a second.
cmd_deliver() {
  local user="${1:-}" source file n=0
  shift || true
  [ -n "${ACCOUNT_PASSWORD[$user]:-}" ] && [ $# -gt 0 ] || die "usage: $0 deliver ACCOUNT FILE|FOLDER..."
  source=$(mktemp -d /tmp/harbolinth-deliver.XXXXXX)
  mkdir "$source/new" "$source/cur" "$source/tmp"
  # A folder stands for every file in it.
  for file in $(find "$@" -maxdepth 1 -type f | sort -V); do
    cp -- "$file" "$source/new/$((n++)).$$.deliver" || { rm -rf "$source"; die "cannot read $file"; }
  done
  chown -R vmail:vmail "$source"
  if ! doveadm -c "$STATE_DIR/dovecot.conf" import -u "$user@$DOMAIN" -s "maildir:$source" "" all; then
    rm -rf "$source"
    die "dovecot did not take the mails for $user"
  fi
  rm -rf "$source"
}

main() {
  [ "${1:-}" = env ] || [ "$(id -u)" -eq 0 ] || die "must run as root"
  case "${1:-}" in
    install) cmd_install ;;
    start) cmd_start ;;
    stop) cmd_stop ;;
    status) cmd_status ;;
    env) cmd_env ;;
    reset-mailboxes) cmd_reset_mailboxes ;;
    deliver) shift; cmd_deliver "$@" ;;
    *) die "usage: $0 install|start|stop|status|env|reset-mailboxes|deliver ACCOUNT FILE|FOLDER..." ;;
  esac
}

main "$@"
