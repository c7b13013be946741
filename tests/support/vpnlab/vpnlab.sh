#!/usr/bin/env bash
# A throw-away VPN lab for the system tests: two network namespaces joined by
# a veth pair, a test PKI, and openvpn 2.6 servers (UDP and TCP) that check
# user and password with the lab's own verify script (alice / "correct horse",
# or VPNLAB_USER / VPNLAB_PASSWORD when set, as the demo run sets them).
#   vpnlab.sh sweep                  remove labs whose test process is gone
#   vpnlab.sh engine-group           the engines' device group and its access to /dev/net/tun, as an install makes them
#   vpnlab.sh up LAB WORKDIR         namespaces, veth, default route, PKI, server configs
#   vpnlab.sh server-start LAB WORKDIR udp|tcp [shifted|full|full6]   shifted: addresses from .100 on;
#                                    full: pushes redirect-gateway def1; full6: also IPv6 (ipv6 flag, an IPv6 pool)
#   vpnlab.sh server-stop LAB WORKDIR udp|tcp [SIGNAL]
#   vpnlab.sh ike-up LAB WORKDIR     the IKE server's certificate and configuration (after up)
#   vpnlab.sh ike-start LAB WORKDIR  a charon answering IKEv2 (EAP-MSCHAPv2) and IKEv1 (PSK + XAuth)
#   vpnlab.sh ike-stop LAB WORKDIR [SIGNAL]
#   vpnlab.sh down LAB WORKDIR
#   vpnlab.sh wg-start LAB WORKDIR   wireguard-go server at 10.231.0.1:51820, tunnel 10.235.0.1/24 and fd00:4b:235::1/64
#   vpnlab.sh wg-stop LAB WORKDIR [SIGNAL]
#   vpnlab.sh wg-pubkey LAB WORKDIR  the server's public key (made on first start)
#   vpnlab.sh wg-peer LAB WORKDIR KEY ADDRESS   admits a client key, kept across restarts
#   vpnlab.sh wg-keepalive LAB WORKDIR SECONDS  the server's keepalives to its clients (0: none)
#   vpnlab.sh wg-forget LAB WORKDIR  the server forgets every client key it was given
#   vpnlab.sh link LAB WORKDIR cut|restore      the server side drops, or again takes, all the client sends
#   vpnlab.sh probes6 LAB WORKDIR    IPv6 packets to fd00:4b:238::1 that arrived on the client's link (not a tunnel)
# IPv6 stays inside the lab's namespaces (ULA fd00:4b::/32): the client's link is fd00:4b:231::/64, its
# default route via fd00:4b:231::5; fd00:4b:238::1 sits beyond, on the server namespace's loopback.
# LAB is "kvxt<pid>"; everything it makes carries that name.
set -euo pipefail
cmd=$1
lab=${2:-}
work=${3:-}
srv=${lab}s
cli=${lab}c

sweep() {
  for ns in $(ip netns list | awk '{print $1}' | grep -E '^kvxt[0-9]+[sc]$' || true); do
    pid=${ns#kvxt}; pid=${pid%?}
    if ! kill -0 "$pid" 2>/dev/null; then
      for p in $(ip netns pids "$ns" 2>/dev/null); do kill -9 "$p" 2>/dev/null || true; done
      ip netns del "$ns" 2>/dev/null || true
    fi
  done
  # Control sockets of WireGuard devices whose lab or tunnel process is gone.
  for sock in /var/run/wireguard/kvws*.sock /var/run/wireguard/kvwg*.sock; do
    [ -S "$sock" ] || continue
    pid=$(basename "$sock" .sock); pid=${pid#kvw?}; pid=${pid%%-*}
    kill -0 "$pid" 2>/dev/null || rm -f "$sock"
  done
}

# The engines' device group, made as the install's sysusers.d entry makes it: it may
# open /dev/net/tun, as the install's device rule allows, and owns nothing else. The
# engines themselves run as identities of their own that the service leases.
engine_group() {
  getent group korvex-engine >/dev/null || groupadd --system korvex-engine
  if [ -c /dev/net/tun ] && [ "$(stat -c %a /dev/net/tun)" != 666 ]; then
    chgrp korvex-engine /dev/net/tun && chmod 0660 /dev/net/tun
  fi
}

up() {
  mkdir -p "$work"
  ip netns add "$srv"
  ip netns add "$cli"
  ip link add "v${lab#kvxt}s" netns "$srv" type veth peer name "v${lab#kvxt}c" netns "$cli"
  # As on a real network the client reaches the servers through its default
  # route: the server namespace is the client's gateway (10.231.0.5), and the
  # servers' address sits behind it, not on the client's link.
  ip -n "$srv" addr add 10.231.0.5/30 dev "v${lab#kvxt}s"
  ip -n "$cli" addr add 10.231.0.6/30 dev "v${lab#kvxt}c"
  for ns in "$srv" "$cli"; do ip -n "$ns" link set lo up; done
  ip -n "$srv" addr add 10.231.0.1/32 dev lo
  ip -n "$srv" link set "v${lab#kvxt}s" up
  ip -n "$cli" link set "v${lab#kvxt}c" up
  ip -n "$cli" route add default via 10.231.0.5 dev "v${lab#kvxt}c"
  # The same for IPv6: a client whose IPv6 default route leads out on the link, never into a tunnel.
  ip -n "$srv" addr add fd00:4b:231::5/64 dev "v${lab#kvxt}s" nodad
  ip -n "$cli" addr add fd00:4b:231::6/64 dev "v${lab#kvxt}c" nodad
  ip -n "$srv" addr add fd00:4b:238::1/128 dev lo
  ip -n "$cli" -6 route add default via fd00:4b:231::5 dev "v${lab#kvxt}c"
  # An address beyond every tunnel's subnet: what a full tunnel carries. On the
  # client's link the server namespace answers only the servers and the gateway,
  # so every tunnel-side address answers only through a tunnel.
  ip -n "$srv" addr add 10.238.0.1/32 dev lo
  ip netns exec "$srv" nft -f - <<NFT
table inet kvlab {
  set servers {
    type ipv4_addr
    elements = { 10.231.0.1, 10.231.0.5 }
  }
  counter beyond6 {
  }
  chain input {
    type filter hook input priority 0; policy accept;
    iifname "v${lab#kvxt}s" ip daddr != @servers counter drop
    iifname "v${lab#kvxt}s" ip6 daddr fd00:4b:238::1 counter name "beyond6"
  }
}
NFT

  # A two-certificate PKI with openssl alone: a CA and the server's certificate.
  mkdir -p "$work/pki/issued" "$work/pki/private"
  (
    cd "$work/pki"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
      -subj /CN=KorvexTestCA -keyout private/ca.key -out ca.crt \
      -addext basicConstraints=critical,CA:true -addext keyUsage=critical,keyCertSign,cRLSign
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=server \
      -keyout private/server.key -out server.csr
    printf 'basicConstraints=CA:false\nkeyUsage=critical,digitalSignature,keyAgreement\nextendedKeyUsage=serverAuth\n' >server.ext
    openssl x509 -req -in server.csr -CA ca.crt -CAkey private/ca.key -CAcreateserial -days 2 \
      -extfile server.ext -out issued/server.crt
    # A client's certificate, as providers' profiles carry one, and a CA that signed nothing of the lab's.
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=client \
      -keyout private/client.key -out client.csr
    printf 'basicConstraints=CA:false\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=clientAuth\n' >client.ext
    openssl x509 -req -in client.csr -CA ca.crt -CAkey private/ca.key -CAcreateserial -days 2 \
      -extfile client.ext -out issued/client.crt
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
      -subj /CN=OtherCA -keyout private/other-ca.key -out other-ca.crt \
      -addext basicConstraints=critical,CA:true -addext keyUsage=critical,keyCertSign,cRLSign
  ) >"$work/pki.log" 2>&1
  openvpn --genkey tls-crypt "$work/tc.key"

  # The expected account in a file only root reads, not in the script's text.
  (umask 077; printf '%s\n%s\n' "${VPNLAB_USER:-alice}" "${VPNLAB_PASSWORD:-correct horse}" >"$work/account")
  cat >"$work/verify.sh" <<VERIFY
#!/bin/sh
# via-file: line 1 user, line 2 password
[ "\$(sed -n 1p "\$1")" = "\$(sed -n 1p "$work/account")" ] &&
  [ "\$(sed -n 2p "\$1")" = "\$(sed -n 2p "$work/account")" ]
VERIFY
  chmod 755 "$work/verify.sh"
  chmod 755 "$work"

  for proto in udp tcp; do
    if [ $proto = udp ]; then net=10.232.0.0; extra="explicit-exit-notify 1"; p=udp4; else net=10.233.0.0; extra=""; p=tcp-server; fi
    cat >"$work/server-$proto.conf" <<CONF
dev tun
dev-type tun
topology subnet
proto $p
local 10.231.0.1
port 1194
server $net 255.255.255.0
ca $work/pki/ca.crt
cert $work/pki/issued/server.crt
key $work/pki/private/server.key
dh none
tls-crypt $work/tc.key
verify-client-cert none
username-as-common-name
duplicate-cn
script-security 2
auth-user-pass-verify $work/verify.sh via-file
tmp-dir $work
push "route 10.234.0.0 255.255.255.0"
push "dhcp-option DNS 10.9.9.9"
push "dhcp-option DOMAIN lab.test"
keepalive 1 4
persist-key
verb 3
$extra
CONF
  done
  {
    echo "<ca>"; cat "$work/pki/ca.crt"; echo "</ca>"
    echo "<tls-crypt>"; cat "$work/tc.key"; echo "</tls-crypt>"
  } >"$work/client-inline.txt"
  # A data-centre profile without transport and server: the dialler adds those.
  { printf 'client\ndev tun\nnobind\nremote-cert-tls server\nauth-user-pass\nverb 3\n'; cat "$work/client-inline.txt"; } \
    >"$work/client.ovpn"
}

server_start() {
  local proto=$1 pool=()
  # "shifted": the pool starts further up, so a client gets another address than before.
  if [ "${2:-}" = shifted ]; then
    if [ "$proto" = udp ]; then net=10.232.0; else net=10.233.0; fi
    pool=(--server "$net.0" 255.255.255.0 nopool --ifconfig-pool "$net.100" "$net.200" 255.255.255.0)
  fi
  # A full tunnel, as VPN services push it: IPv4 alone, or IPv6 too from a pool of its own.
  if [ "${2:-}" = full ]; then pool=(--push "redirect-gateway def1"); fi
  if [ "${2:-}" = full6 ]; then
    if [ "$proto" = udp ]; then net6=fd00:4b:232::/64; else net6=fd00:4b:233::/64; fi
    pool=(--push "redirect-gateway def1 ipv6" --server-ipv6 "$net6")
  fi
  ip netns exec "$srv" openvpn --config "$work/server-$proto.conf" "${pool[@]}" --log "$work/server-$proto.log" \
    --writepid "$work/server-$proto.pid" --daemon "kvxt-server-$proto"
  for _ in $(seq 100); do
    if [ "$proto" = udp ] && ip netns exec "$srv" ss -lun | grep -q 10.231.0.1:1194; then return 0; fi
    if [ "$proto" = tcp ] && ip netns exec "$srv" ss -ltn | grep -q 10.231.0.1:1194; then return 0; fi
    sleep 0.05
  done
  echo "server $proto did not come up" >&2; cat "$work/server-$proto.log" >&2; return 1
}

server_stop() {
  local proto=$1 sig=${2:-TERM}
  [ -f "$work/server-$proto.pid" ] || return 0
  pid=$(cat "$work/server-$proto.pid")
  kill -"$sig" "$pid" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  kill -9 "$pid" 2>/dev/null || true
  rm -f "$work/server-$proto.pid"
}

wgdev=kvws${lab#kvxt}

wg_key() {
  [ -f "$work/wg-server.key" ] || (umask 077; wg genkey >"$work/wg-server.key")
}

# A peer's addresses in the server's tunnel: its IPv4 one and the IPv6 one of the same number.
wg_allowed() { echo "$1/32,fd00:4b:235::${1##*.}/128"; }

wg_start() {
  wg_key
  WG_PROCESS_FOREGROUND=1 ip netns exec "$srv" wireguard-go -f "$wgdev" >"$work/wg-server.log" 2>&1 </dev/null &
  echo $! >"$work/wg-server.pid"
  for _ in $(seq 100); do [ -S "/var/run/wireguard/$wgdev.sock" ] && break; sleep 0.05; done
  ip netns exec "$srv" wg set "$wgdev" listen-port 51820 private-key "$work/wg-server.key"
  ip -n "$srv" addr add 10.235.0.1/24 dev "$wgdev"
  ip -n "$srv" addr add fd00:4b:235::1/64 dev "$wgdev" nodad
  ip -n "$srv" link set "$wgdev" mtu 1420 up
  touch "$work/wg-peers"
  while read -r key address; do
    [ -n "$key" ] && ip netns exec "$srv" wg set "$wgdev" peer "$key" allowed-ips "$(wg_allowed "$address")"
  done <"$work/wg-peers"
}

wg_stop() {
  local sig=${1:-TERM}
  [ -f "$work/wg-server.pid" ] || return 0
  pid=$(cat "$work/wg-server.pid")
  kill -"$sig" "$pid" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  kill -9 "$pid" 2>/dev/null || true
  rm -f "$work/wg-server.pid" "/var/run/wireguard/$wgdev.sock"
}

wg_peer() {
  local key=$1 address=$2
  [[ $key =~ ^[A-Za-z0-9+/]{43}=$ ]] || { echo "not a key" >&2; return 2; }
  [[ $address =~ ^[0-9]{1,3}(\.[0-9]{1,3}){3}$ ]] || { echo "not an address" >&2; return 2; }
  # One address has one key: a new key for it replaces the old one.
  touch "$work/wg-peers"
  while read -r old oldaddress; do
    if [ "$oldaddress" = "$address" ] && [ "$old" != "$key" ] && [ -f "$work/wg-server.pid" ]; then
      ip netns exec "$srv" wg set "$wgdev" peer "$old" remove || true
    fi
  done <"$work/wg-peers"
  { grep -v " $address\$" "$work/wg-peers" || true; echo "$key $address"; } >"$work/wg-peers.new"
  mv "$work/wg-peers.new" "$work/wg-peers"
  if [ -f "$work/wg-server.pid" ]; then
    ip netns exec "$srv" wg set "$wgdev" peer "$key" allowed-ips "$(wg_allowed "$address")"
  fi
}

# The server's own keepalives to every admitted client, every SECONDS (0: none).
wg_keepalive() {
  local seconds=$1
  [[ $seconds =~ ^[0-9]{1,5}$ ]] || { echo "not a number of seconds" >&2; return 2; }
  touch "$work/wg-peers"
  while read -r key _; do
    [ -n "$key" ] && ip netns exec "$srv" wg set "$wgdev" peer "$key" persistent-keepalive "$seconds"
  done <"$work/wg-peers"
}

wg_forget() {
  touch "$work/wg-peers"
  while read -r key _; do
    if [ -n "$key" ] && [ -f "$work/wg-server.pid" ]; then
      ip netns exec "$srv" wg set "$wgdev" peer "$key" remove || true
    fi
  done <"$work/wg-peers"
  : >"$work/wg-peers"
}

# The IKE server: charon in the server namespace, in a mount namespace of its own
# (its pid file is fixed at /run/charon.pid), its secrets in a root-only folder.
ike_up() {
  local ike=$work/ike
  # Made afresh at each start: the lab's CA may be a new one.
  rm -rf "$ike/x509" "$ike/private"
  mkdir -p "$ike/x509" "$ike/private"
  chmod 700 "$ike"
  (
    cd "$work/pki"
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=ike.lab.test \
      -keyout "$ike/private/ike.key" -out ike.csr
    printf 'basicConstraints=CA:false\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\nsubjectAltName=DNS:ike.lab.test,DNS:dc70.lab.test,IP:10.231.0.1,IP:10.237.0.1,IP:10.237.0.2,IP:10.237.0.7\n' >ike.ext
    openssl x509 -req -in ike.csr -CA ca.crt -CAkey private/ca.key -CAcreateserial -days 2 \
      -extfile ike.ext -out "$ike/x509/ike.crt"
  ) >>"$work/pki.log" 2>&1
  ip -n "$srv" addr replace 10.236.0.1/32 dev lo
  cat >"$ike/strongswan.conf" <<CONF
charon {
  load_modular = no
  load = random nonce openssl pem pkcs1 pkcs8 x509 constraints pubkey hmac kdf kernel-libipsec kernel-netlink socket-default vici eap-identity eap-mschapv2 xauth-generic
  plugins { vici { socket = unix://$ike/charon.vici } }
  filelog { lab { path = $ike/charon.log
    default = 1
  } }
  syslog { daemon { default = -1 } }
}
CONF
  local user password
  user=$(sed -n 1p "$work/account"); password=$(sed -n 2p "$work/account")
  # The pre-shared key, where the demo run copies it into its secrets file.
  (umask 077; printf '%s' "${VPNLAB_IKE_PSK:-lab shared secret}" >"$ike/psk")
  # Servers on one charon, told apart by address: the plain one (no PFS,
  # answering both names the lab's inventories dial), one that requires PFS and
  # one that offers only AES-GCM; then IPSec servers that require PFS with one
  # group each (MODP-3072, ECP-256, Curve25519), and one whose group (MODP-1536)
  # the client does not offer; last a dual-stack one that hands out an IPv6
  # address too and carries IPv6.
  for a in 1 2 3 4 5 6 7; do ip -n "$srv" addr replace "10.237.0.$a/32" dev lo; done
  # The client reaches them through its default route, and the server namespace's filter
  # lets them be reached from the client's link like the plain server.
  ip netns exec "$srv" nft add element inet kvlab servers \
    '{ 10.237.0.1, 10.237.0.2, 10.237.0.3, 10.237.0.4, 10.237.0.5, 10.237.0.6, 10.237.0.7 }'
  ike_conn() {  # name address id ike-proposals esp-proposals [pools local-ts]
    cat <<CONN
  $1-v2-${3%%.*} {
    version = 2
    local_addrs = $2
    pools = ${6:-lab}
    send_certreq = no
    proposals = $4
    local { auth = pubkey
      certs = ike.crt
      id = $3 }
    remote { auth = eap-mschapv2
      eap_id = %any }
    children { lab { local_ts = ${7:-0.0.0.0/0}
      esp_proposals = $5 } }
  }
CONN
  }
  ike_conn_v1() {  # name address ike-proposals esp-proposals
    cat <<CONN
  $1-v1 {
    version = 1
    local_addrs = $2
    pools = lab
    proposals = $3
    local { auth = psk }
    remote { auth = psk }
    remote-xauth { auth = xauth }
    children { lab { local_ts = 0.0.0.0/0
      esp_proposals = $4 } }
  }
CONN
  }
  (umask 077; {
    echo "connections {"
    ike_conn plain 10.231.0.1 ike.lab.test default aes128-sha256
    ike_conn plain 10.231.0.1 dc70.lab.test default aes128-sha256
    ike_conn_v1 plain 10.231.0.1 default aes128-sha256
    ike_conn pfs 10.237.0.1 ike.lab.test default aes128-sha256-modp2048
    ike_conn_v1 pfs 10.237.0.1 default aes128-sha256-modp2048
    ike_conn gcm 10.237.0.2 ike.lab.test aes256gcm16-prfsha256-ecp256 aes256gcm16
    ike_conn_v1 gcm 10.237.0.2 aes256-sha256-modp2048 aes256gcm16
    ike_conn_v1 modp3072 10.237.0.3 default aes128-sha256-modp3072
    ike_conn_v1 ecp256 10.237.0.4 default aes128-sha256-ecp256
    ike_conn_v1 curve25519 10.237.0.5 default aes128-sha256-curve25519
    ike_conn_v1 modp1536 10.237.0.6 default aes128-sha256-modp1536
    ike_conn dual 10.237.0.7 ike.lab.test default aes128-sha256 lab,lab6 0.0.0.0/0,::/0
    cat <<CONF
}
pools { lab { addrs = 10.239.0.0/24
  dns = 10.9.9.9 }
  lab6 { addrs = fd00:4b:239::/120 } }
secrets {
  eap-lab { id = "$user"
    secret = "$password" }
  xauth-lab { id = "$user"
    secret = "$password" }
  ike-lab { secret = "$(cat "$ike/psk")" }
}
CONF
  } >"$ike/swanctl.conf")
}

ike_start() {
  ike_up
  local ike=$work/ike
  rm -f "$ike/charon.vici"
  STRONGSWAN_CONF=$ike/strongswan.conf setsid ip netns exec "$srv" unshare --mount --propagation private -- \
    /bin/sh -c 'echo $$ >"$0/charon.pid"; mount -t tmpfs -o mode=0755 tmpfs /run && exec /usr/lib/ipsec/charon' "$ike" \
    </dev/null >>"$ike/charon.out" 2>&1 &
  for _ in $(seq 100); do
    [ -S "$ike/charon.vici" ] && break
    sleep 0.05
  done
  if ! STRONGSWAN_CONF=$ike/strongswan.conf swanctl --load-all --file "$ike/swanctl.conf" \
       --uri "unix://$ike/charon.vici" >"$ike/load.log" 2>&1; then
    echo "the IKE server did not come up" >&2; cat "$ike/load.log" "$ike/charon.out" >&2; return 1
  fi
}

ike_stop() {
  local sig=${1:-TERM} ike=$work/ike
  [ -f "$ike/charon.pid" ] || return 0
  pid=$(cat "$ike/charon.pid")
  kill -"$sig" "$pid" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  kill -9 "$pid" 2>/dev/null || true
  rm -f "$ike/charon.pid"
}

# A cut link: the client's carrier stays and its routes with it, as when a
# router further on fails; nothing it sends arrives.
link() {
  case $1 in
    cut) ip netns exec "$srv" nft -f - <<NFT
table inet kvcut {
  chain input {
    type filter hook input priority -10; policy accept;
    iifname "v${lab#kvxt}s" drop
  }
}
NFT
      ;;
    restore) ip netns exec "$srv" nft delete table inet kvcut 2>/dev/null || true ;;
    *) echo "cut or restore" >&2; return 2 ;;
  esac
}

down() {
  wg_stop KILL || true
  ike_stop KILL || true
  for proto in udp tcp; do server_stop $proto KILL || true; done
  for ns in "$srv" "$cli"; do
    for p in $(ip netns pids "$ns" 2>/dev/null); do kill -9 "$p" 2>/dev/null || true; done
    ip netns del "$ns" 2>/dev/null || true
  done
}

case $cmd in
  sweep) sweep ;;
  engine-group) engine_group ;;
  up) up ;;
  server-start) server_start "$4" "${5:-}" ;;
  server-stop) server_stop "$4" "${5:-TERM}" ;;
  ike-up) ike_up ;;
  ike-start) ike_start ;;
  ike-stop) ike_stop "${4:-TERM}" ;;
  down) down ;;
  wg-start) wg_start ;;
  wg-stop) wg_stop "${4:-TERM}" ;;
  wg-pubkey) wg_key; wg pubkey <"$work/wg-server.key" ;;
  wg-peer) wg_peer "$4" "$5" ;;
  wg-forget) wg_forget ;;
  wg-keepalive) wg_keepalive "$4" ;;
  link) link "$4" ;;
  probes6) ip netns exec "$srv" nft list counter inet kvlab beyond6 | sed -n 's/.*packets \([0-9]*\).*/\1/p' ;;
  *) echo "unknown command $cmd" >&2; exit 2 ;;
esac
