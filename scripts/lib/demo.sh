# The demo exchange's preparation, shared by scripts/demo and scripts/sandbox (sourced from the
# top of the tree after scripts/lib/pg.sh): installs what is missing, builds, starts the local
# PostgreSQL cluster in .pgdata/ (kept between runs) with the demo data, writes
# build/bin/VeltoServer.ini and build/bin/VeltoAdmin.udl and makes a self-signed certificate for
# the TLS port (build/bin/demo-tls.crt and .key). Sets demo_pgdir and demo_pgport; the caller
# stops the cluster (demo_stop_cluster). VELTO_DEMO_PORT=N moves the exchange to N (TLS N+1).

demo_prepare() {
  scripts/deps
  cmake -S . -B build -G Ninja >/dev/null
  cmake --build build

  demo_pgdir=$PWD/.pgdata
  local pgdir=$demo_pgdir port
  mkdir -p "$pgdir"
  [ "$(id -u)" -eq 0 ] && chown postgres: "$pgdir"
  pg_stop_cluster "$pgdir" fast
  # The port of the last run, unless another program took it meanwhile.
  if [ -f "$pgdir/port" ]; then port=$(cat "$pgdir/port"); else port=55432; fi
  ss -Hltn "sport = :$port" 2>/dev/null | grep -q . && port=$(pg_free_port "$port")
  # A port free of listeners may still be the local end of some connection: then the next ones.
  local try
  for try in 1 2 3 4 5; do
    pg_init_cluster "$pgdir" "$port"
    pg_start_cluster "$pgdir" 2>/dev/null && break
    [ "$try" = 5 ] && { tail -n 5 "$pgdir/server.log" >&2; return 1; }
    port=$(pg_free_port $((port + 1 + RANDOM % 100)))
  done
  echo "$port" >"$pgdir/port"
  demo_pgport=$port

  if [ ! -f "$pgdir/demo-loaded" ]; then
    local password
    password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
    (umask 077; echo "$password" >"$pgdir/demo-password")
    pg_psql "$pgdir" "$port" -d postgres -c "DROP DATABASE IF EXISTS velto" -c "DROP ROLE IF EXISTS velto"
    pg_psql "$pgdir" "$port" -d postgres -c "CREATE ROLE velto LOGIN PASSWORD '$password'"
    pg_psql "$pgdir" "$port" -d postgres -c "CREATE DATABASE velto OWNER velto"
    pg_psql "$pgdir" "$port" -d velto -U velto -f schema/velto.sql >/dev/null
    pg_psql "$pgdir" "$port" -d velto -U velto -f schema/demo.sql >/dev/null
    touch "$pgdir/demo-loaded"
    rm -f build/bin/VeltoServer.ini build/bin/VeltoServer.key
  fi

  local ini=build/bin/VeltoServer.ini
  if [ ! -f "$ini" ]; then
    # The password is written plain once; the server stores it protected at the next save of its settings.
    (umask 077; cat >"$ini" <<INI
[MAIN]
DBAddr=127.0.0.1
DBPort=$port
DBName=velto
DBLogin=velto
DBPassword=$(cat "$pgdir/demo-password")
ServerPort=4980
AdvancedLog=1
NETEXCEPT=0
locale=C.UTF-8
INI
    )
  fi
  sed -i "s/^DBPort=.*/DBPort=$port/" "$ini"

  # A self-signed certificate for this machine, for the demo only: partners need one a CA signed.
  if [ ! -f build/bin/demo-tls.crt ] || [ ! -f build/bin/demo-tls.key ]; then
    (umask 077; openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 365 \
      -subj "/CN=localhost" -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
      -keyout build/bin/demo-tls.key -out build/bin/demo-tls.crt 2>/dev/null)
  fi
  grep -q '^TlsPort=' "$ini" || printf 'TlsPort=4981\nTlsCert=demo-tls.crt\nTlsKey=demo-tls.key\n' >>"$ini"
  # The demo's logins and passwords are published: its ports answer on this machine only.
  grep -q '^ListenAddr=' "$ini" || printf 'ListenAddr=127.0.0.1\n' >>"$ini"
  if [ -n "${VELTO_DEMO_PORT:-}" ]; then
    sed -i -e "s/^ServerPort=.*/ServerPort=$VELTO_DEMO_PORT/" -e "s/^TlsPort=.*/TlsPort=$((VELTO_DEMO_PORT + 1))/" "$ini"
  fi

  cat >build/bin/VeltoAdmin.udl <<UDL
host=127.0.0.1
port=$port
database=velto
UDL
  mkdir -p build/bin/reports/orders build/bin/reports/other
  [ -d reports ] && cp -rn reports/. build/bin/reports/ 2>/dev/null || true
}

# The exchange's ports as the settings file has them.
demo_server_port() { sed -n 's/^ServerPort=//p' build/bin/VeltoServer.ini | tail -n 1; }
demo_tls_port() { sed -n 's/^TlsPort=//p' build/bin/VeltoServer.ini | tail -n 1; }

demo_stop_cluster() { [ -z "${demo_pgdir:-}" ] || pg_stop_cluster "$demo_pgdir" fast; }
