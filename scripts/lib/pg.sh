# Shared helpers for a private PostgreSQL cluster (sourced by demo and test).
# initdb refuses to run as root, so as root the cluster belongs to the postgres user.

pg_bindir() {
  local d
  d=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
  [ -n "$d" ] || { echo "PostgreSQL server binaries not found (scripts/deps installs them)" >&2; return 1; }
  echo "$d"
}

pg_as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

# A TCP port nobody listens on, from the given start upwards.
pg_free_port() {
  local port=${1:-55432}
  while ss -Hltn "sport = :$port" 2>/dev/null | grep -q .; do
    port=$((port + 1))
  done
  echo "$port"
}

# pg_init_cluster DIR PORT: creates the cluster in DIR/data once; sockets live in DIR.
pg_init_cluster() {
  local dir=$1 port=$2 bin
  bin=$(pg_bindir) || return 1
  mkdir -p "$dir"
  [ "$(id -u)" -eq 0 ] && chown postgres: "$dir"
  if [ ! -f "$dir/data/PG_VERSION" ]; then
    pg_as_owner "$bin/initdb" -D "$dir/data" -U postgres -E UTF8 --locale=C.UTF-8 \
      --auth-local=trust --auth-host=scram-sha-256 >"$dir/initdb.log" 2>&1 \
      || { cat "$dir/initdb.log" >&2; return 1; }
  fi
  # Port and socket folder are rewritten at every start so that a moved checkout still works.
  pg_as_owner tee "$dir/data/postgresql.auto.conf" >/dev/null <<CONF
port = $port
listen_addresses = '127.0.0.1'
unix_socket_directories = '$dir'
fsync = on
max_connections = 200
CONF
}

pg_start_cluster() {
  local dir=$1 bin
  bin=$(pg_bindir) || return 1
  pg_as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 start >/dev/null \
    || { tail -n 20 "$dir/server.log" >&2; return 1; }
}

pg_stop_cluster() {
  local dir=$1 mode=${2:-fast} bin
  bin=$(pg_bindir) || return 1
  [ -f "$dir/data/postmaster.pid" ] || return 0
  pg_as_owner "$bin/pg_ctl" -D "$dir/data" -m "$mode" -w -t 60 stop >/dev/null 2>&1 || true
}

# pg_pin_cluster DIR CPUS: the cluster's processes on the given cores (a taskset list,
# e.g. 1-14); the backends it starts later inherit the postmaster's cores.
pg_pin_cluster() {
  local dir=$1 cpus=$2 pm p
  pm=$(head -n 1 "$dir/data/postmaster.pid" 2>/dev/null) || return 1
  for p in "$pm" $(ps -o pid= --ppid "$pm"); do
    taskset -a -cp "$cpus" "$p" >/dev/null 2>&1 || true
  done
}

# pg_psql DIR PORT [psql args...]: superuser psql over the cluster's own socket.
pg_psql() {
  local dir=$1 port=$2
  shift 2
  psql -X -q -v ON_ERROR_STOP=1 -h "$dir" -p "$port" -U postgres "$@"
}

# pg_test_setup DIR: a throwaway cluster in DIR with the role velto and the database
# velto_template holding the schema; exports what the tests read (VELTO_TEST_*).
pg_test_setup() {
  local dir=$1 top port password
  top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  chmod 755 "$dir"
  # Another cluster may take the port between the check and the start: try a few.
  local try
  for try in 1 2 3 4 5; do
    port=$(pg_free_port $((55500 + RANDOM % 2000)))
    pg_init_cluster "$dir" "$port" || return 1
    pg_start_cluster "$dir" 2>/dev/null && break
    [ "$try" = 5 ] && { tail -n 20 "$dir/server.log" >&2; return 1; }
  done
  password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
  pg_psql "$dir" "$port" -d postgres -c "CREATE ROLE velto LOGIN SUPERUSER PASSWORD '$password'" || return 1
  pg_psql "$dir" "$port" -d postgres -c "CREATE DATABASE velto_template OWNER velto" || return 1
  pg_psql "$dir" "$port" -d velto_template -U velto -f "$top/schema/velto.sql" >/dev/null || return 1
  export VELTO_TEST_PGHOST=127.0.0.1
  export VELTO_TEST_PGPORT=$port
  export VELTO_TEST_PGUSER=velto
  export VELTO_TEST_PGPASSWORD=$password
  export VELTO_TEST_TEMPLATE=velto_template
  # Tests that stop and start the database use these two.
  export VELTO_TEST_PGDIR=$dir
  export VELTO_TEST_PGBIN
  VELTO_TEST_PGBIN=$(pg_bindir)
  export VELTO_SOURCE_DIR=$top
}
