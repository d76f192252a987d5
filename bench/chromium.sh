# Sourced by the report benchmarks: a report page in headless Chromium, started as the tests
# start it (a new empty profile, nothing that reaches the network).

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

chromium_dom() {
  local profile status=0
  profile=$(mktemp -d)
  local flags=(--headless --disable-gpu --disable-quic --no-first-run
    --disable-background-networking --disable-component-update --disable-sync
    "--user-data-dir=$profile")
  [ "$(id -u)" -eq 0 ] && flags+=(--no-sandbox)
  chromium "${flags[@]}" "$@" --dump-dom 2>/dev/null || status=$?
  rm -rf "$profile"
  return "$status"
}

# page_timing PAGE RUNS: the medians of the page's own first paint and load times over RUNS
# starts (its address ending in "#timing"), into $paint and $load.
page_timing() {
  local page=$1 runs=$2 dom i
  local paints=() loads=()
  for ((i = 0; i < runs; i++)); do
    dom=$(chromium_dom "file://$page#timing")
    paints+=("$(sed -n 's/^first-contentful-paint \([0-9]*\) ms$/\1/p' <<<"$dom")")
    loads+=("$(sed -n 's/^load \([0-9]*\) ms$/\1/p' <<<"$dom")")
  done
  paint=$(printf '%s\n' "${paints[@]}" | median)
  load=$(printf '%s\n' "${loads[@]}" | median)
}

# page_selftest PAGE LINES: the first LINES lines of the page's self-check (#selftest).
page_selftest() {
  chromium_dom --virtual-time-budget=10000 "file://$1#selftest" |
    sed -n '/<pre id="selftest">/,/<\/pre>/p' | sed 's/<[^>]*>//g' | head -"$2"
}
