#!/usr/bin/env bash
# Starts and stops a real nvsock for the browser tests, in its own folder:
#   nvsock_fixture.sh start <folder> <nvsock program> <source folder>
#   nvsock_fixture.sh start <folder> <nvsock program> <source folder> <pbxsim> <cfgfixture> <fixture>
#   nvsock_fixture.sh stop <folder>
# start writes <folder>/server.env (HTTP port, test user and password) once
# the server answers; stop ends the programs it started (by their pids) and
# removes the folder. With the last three arguments the simulated PBX plays
# the fixture PBX (server/cfgpages/tests/fixtures/<fixture>.txt, written as
# a pool file by cfgfixture) on a pseudo-terminal with its control socket
# <folder>/pbxsim.ctl, and nvsock starts nvmedia, whose serial driver
# reaches it as COM1; start returns once the link to it is up. The
# environment's NV_FIXTURE_INI adds settings lines to the server's nvsock.ini,
# NV_FIXTURE_ARGS options to its command line (-V: the text log in
# <folder>/nvprintf.log).
set -euo pipefail
cmd=$1 dir=$2

port_free() { ! ss -Hltn "sport = :$1" 2>/dev/null | grep -q .; }

if [[ $cmd == stop ]]; then
  for f in nvsock.pid pbxsim.pid; do
    [[ -f $dir/$f ]] || continue
    pid=$(cat "$dir/$f")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
  rm -rf "$dir"
  exit 0
fi

program=$3 src=$4 pbxsim=${5:-} cfgfixture=${6:-} fixture=${7:-}
rm -rf "$dir"
mkdir -p "$dir/webpages" "$dir/run"
cp -r "$src/webroot/." "$dir/webpages/"
cp "$(dirname "$program")"/*.lng "$(dirname "$program")"/*.hlp "$dir/" 2>/dev/null || true
cp -r "$(dirname "$program")/help" "$dir/webpages/" 2>/dev/null || true
cp -r "$(dirname "$program")/images" "$dir/webpages/"
# The web files dated long ago, as an installed server's are: the browser
# keeps them in its cache from the Last-Modified date, as it would there,
# instead of asking the server for each again with every page it loads.
find "$dir/webpages" -exec touch -h -d @946684800 {} +
# Bases 10000..31999 (as tools/testkit/ports.h): with its offsets every port
# stays below the ephemeral range, where an outgoing connection of any
# process could hold one of them by chance and the server could not bind it.
base=0
for i in $(seq 0 200); do
  b=$((10000 + ($$ * 7 + i * 131) % 22000))
  ok=1
  for off in 1 10 80 81 389; do port_free $((b + off)) || { ok=0; break; }; done
  if [[ $ok == 1 ]]; then base=$b; break; fi
done
[[ $base != 0 ]] || { echo "no free port base" >&2; exit 1; }
password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
printf '[server]\nportbase=%s\n' "$base" > "$dir/nvsock.cfg"
device=serial,p,COM9 media=-m
if [[ -n $pbxsim ]]; then
  device=serial,p,COM1 media=
  mkdir -p "$dir/files"
  # In English, as the server below writes its defaults (the language files
  # were copied into the folder above).
  (cd "$dir" && "$cfgfixture" "$src/server/cfgpages/tests/fixtures/$fixture.txt" "$dir/fixture.nvf" en) \
    > "$dir/cfgfixture.log" 2>&1 ||
    { cat "$dir/cfgfixture.log" >&2; exit 1; }
  "$pbxsim" --no-media --pty "$dir/tty" --pool "$dir/fixture.nvf" --control "$dir/pbxsim.ctl" > "$dir/pbxsim.log" 2>&1 &
  echo $! > "$dir/pbxsim.pid"
  for _ in $(seq 100); do [[ -e $dir/tty && -S $dir/pbxsim.ctl ]] && break; sleep 0.1; done
  [[ -e $dir/tty ]] || { echo "pbxsim made no terminal" >&2; cat "$dir/pbxsim.log" >&2; exit 1; }
fi
printf '[ui]\ntestapp=1\n[variant]\nlng=en\nnoui=1\n[device]\ninterface=%s\n[path]\nfiles=files\n[app]\nbill=1\nbill_n=1\nphone=1\ncontact=1\n' "$device" > "$dir/nvsock.ini"
# NV_FIXTURE_INI: more settings lines for the server ("\n" between them).
[[ -z ${NV_FIXTURE_INI:-} ]] || printf '%b\n' "$NV_FIXTURE_INI" >> "$dir/nvsock.ini"
cat > "$dir/users.xml" <<XML
<?xml version="1.0"?>
<users><user><name>webtest</name><password>$password</password><user_id>1</user_id><right name="admin">1</right></user>
<user><name>biller</name><password>$password</password><user_id>2</user_id><right name="bill">1</right></user>
<user><name>manager</name><password>$password</password><user_id>3</user_id><right name="user">1</right></user>
<user><name>plain</name><password>$password</password><user_id>4</user_id></user>
<user><name>diverter</name><password>$password</password><user_id>5</user_id><right name="pd">1</right><right name="phone">#11#</right></user></users>
XML
cd "$dir"
NV_RUNTIME_DIR="$dir/run" NVMEDIA_COM1="$dir/tty" "$program" -d $media ${NV_FIXTURE_ARGS:-} > "$dir/nvsock.log" 2>&1 &
echo $! > "$dir/nvsock.pid"
port=$((base + 80))
# Ready once the login page answers 200 (-f): a 404 comes before the start-up
# has installed the applications.
for _ in $(seq 600); do
  if curl -sf -o /dev/null --max-time 1 "http://127.0.0.1:$port/login" &&
     { [[ -z $pbxsim ]] || grep -q "device ready" "$dir/nvsock.log"; }; then
    printf 'NV_WEB_PORT=%s\nNV_WEB_USER=webtest\nNV_WEB_PASSWORD=%s\n' "$port" "$password" > "$dir/server.env"
    exit 0
  fi
  kill -0 "$(cat "$dir/nvsock.pid")" 2>/dev/null || break
  sleep 0.1
done
echo "nvsock did not answer on port $port" >&2
cat "$dir/nvsock.log" >&2
exit 1
