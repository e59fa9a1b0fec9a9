# Helpers for the <name>.client scripts of the end-to-end tests (sourced; the work folder is the current
# folder). Replies are printed with every carriage return shown as <CR> and the Date header's value
# replaced, so that what a server sent can be compared byte for byte with what node sent.

# Sets $port once the program has written it to the file "port".
wait_for_port() {
  local i
  for i in $(seq 200); do
    if [[ -s port ]]; then port=$(cat port); return 0; fi
    sleep 0.05
  done
  echo "client: the program wrote no port" >&2
  exit 1
}

show() {
  LC_ALL=C sed -e 's/\r/<CR>/g' -e 's/^Date: [^<]*<CR>$/Date: <date><CR>/'
  echo
}

# http <curl arguments...>: the replies with their heads (several URLs share one connection).
http() {
  curl -sS -i --max-time 10 "$@" | show
}

# raw <part> [<part>...]: writes the parts (printf formats) on one connection, 0.2 s apart, then prints
# everything the server sends until it closes the connection (at most 5 s).
raw() {
  exec 3<> "/dev/tcp/127.0.0.1/$port"
  local first=1 part
  for part in "$@"; do
    [[ $first == 1 ]] || sleep 0.2
    first=0
    printf "$part" >&3 2> /dev/null
  done
  timeout 5 cat <&3 | show
  exec 3<&-
}
