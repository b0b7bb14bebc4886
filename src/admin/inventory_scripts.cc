#include "admin/inventory_scripts.h"

// Conventions of every script: `R` is the fixture root (empty in production); the JSON is built in
// one jq call whose output lands in `out`; no output, or a failed jq, ends with `exit 1`.
// Sizes in GiB keep one decimal with halves to the even digit (`r1`).

namespace admin {

const std::string_view kOsScript = R"sh(R="${TLP_INVENTORY_ROOT-}"
osr="$R/etc/os-release"
[ -r "$osr" ] || osr="$R/usr/lib/os-release"
[ -r "$osr" ] || exit 1
field() { sed -n "s/^$1=//p" "$osr" | head -n 1 | sed -e 's/^"\(.*\)"$/\1/' -e "s/^'\(.*\)'\$/\1/"; }
up=$(cut -d ' ' -f 1 "$R/proc/uptime" 2>/dev/null)
boot=$(sed -n 's/^btime //p' "$R/proc/stat" 2>/dev/null)
out=$(jq -n -c --arg edition "$(field PRETTY_NAME)" --arg version "$(field VERSION_ID)" \
  --arg build "$(uname -r)" --argjson up "$up" --argjson boot "$boot" '
  ($up | floor) as $s | ($s / 86400 | floor) as $d | ($s % 86400 / 3600 | floor) as $h
  | ($s % 3600 / 60 | floor) as $m
  | {edition: ($edition | gsub("\\s+"; " ")), version: $version, build: $build,
     uptime: (if $d > 0 then "\($d)j \($h)h \($m)min" elif $h > 0 then "\($h)h \($m)min"
              else "\($m)min" end),
     last_boot: ($boot | todate)}' 2>/dev/null) || exit 1
[ -n "$out" ] || exit 1
printf '%s\n' "$out")sh";

const std::string_view kCpuScript = R"sh(out=$(lscpu -J 2>/dev/null | jq -c '
  reduce (.. | objects | select(has("field") and has("data"))) as $f
    ({}; if has($f.field) then . else .[$f.field] = $f.data end)
  | select(.["Model name:"] != null)
  | ((.["Core(s) per socket:"] // .["Core(s) per cluster:"] // "1") | tonumber) as $cores
  | ((.["Thread(s) per core:"] // "1") | tonumber) as $per
  | {model: (.["Model name:"] | gsub("\\s+"; " ")), cores: $cores, threads: ($cores * $per)}' \
  2>/dev/null) || exit 1
[ -n "$out" ] || exit 1
printf '%s\n' "$out")sh";

// Memory modules: the MEMORY_DEVICE_n_* properties that udev keeps of the firmware's tables
// (readable without root), else dmidecode's type 17 records when running as root.
const std::string_view kRamBanksScript = R"sh(banks=$(udevadm info --query=property --path=/sys/class/dmi/id 2>/dev/null | grep '^MEMORY_DEVICE_[0-9]*_')
if [ -z "$banks" ] && [ "$(id -u)" = 0 ]; then
  banks=$(dmidecode -t 17 2>/dev/null | awk '
    /^Memory Device/ { n++; next }
    !n { next }
    /^\tSize: / { v = substr($0, 8)
      if (v ~ /No Module/) { print "MEMORY_DEVICE_" n - 1 "_PRESENT=0"; next }
      split(v, a, " "); b = a[1]
      if (a[2] == "TB") b *= 1099511627776; else if (a[2] == "GB") b *= 1073741824
      else if (a[2] == "MB") b *= 1048576; else next
      printf "MEMORY_DEVICE_%d_SIZE=%.0f\n", n - 1, b }
    /^\tLocator: / { print "MEMORY_DEVICE_" n - 1 "_LOCATOR=" substr($0, 11) }
    /^\tBank Locator: / { print "MEMORY_DEVICE_" n - 1 "_BANK_LOCATOR=" substr($0, 16) }
    /^\tSpeed: [0-9]/ { print "MEMORY_DEVICE_" n - 1 "_SPEED_MTS=" substr($0, 9) + 0 }')
fi
[ -n "$banks" ] || exit 1
out=$(printf '%s\n' "$banks" | jq -R -s -c '
  def r1: (. * 10) as $x | ($x | floor) as $f
    | (if $x - $f == 0.5 then (if $f % 2 == 0 then $f else $f + 1 end) else ($x | round) end) / 10;
  [split("\n")[] | capture("^MEMORY_DEVICE_(?<n>[0-9]+)_(?<k>[A-Z_]+)=(?<v>.*)$")]
  | group_by(.n | tonumber) | map(map({key: .k, value: .v}) | from_entries)
  | map(select((.PRESENT // "1") != "0" and (.SIZE // "") != "" and .SIZE != "0"))
  | map({slot: ((.BANK_LOCATOR // .LOCATOR // "") | if . == "" then "BANK" else . end),
         size_gb: (.SIZE | tonumber / 1073741824 | r1),
         speed_mhz: ((.SPEED_MTS // .CONFIGURED_SPEED_MTS // "0") | tonumber)})
  | select(length > 0)' 2>/dev/null) || exit 1
[ -n "$out" ] || exit 1
printf '%s\n' "$out")sh";

// Whole disks (loop, zram and ram devices left out) with every mounted filesystem on them.
const std::string_view kDisksScript = R"sh(out=$(lsblk -J -b -o NAME,TYPE,SIZE,MODEL,MOUNTPOINT,FSTYPE,FSSIZE,FSAVAIL 2>/dev/null | jq -c '
  def r1: (. * 10) as $x | ($x | floor) as $f
    | (if $x - $f == 0.5 then (if $f % 2 == 0 then $f else $f + 1 end) else ($x | round) end) / 10;
  def gib: if . == null then 0 else tonumber / 1073741824 | r1 end;
  def fold: gsub("\\s+"; " ") | sub("^ "; "") | sub(" $"; "");
  def volume: select((.mountpoint // "") != "" and (.mountpoint | startswith("[") | not))
    | {letter: .mountpoint, size_gb: ((.fssize // .size) | gib), free_gb: (.fsavail | gib),
       file_system: (.fstype // "")};
  def tree: volume, ((.children // [])[] | tree);
  [.blockdevices[] | select(.type == "disk" and (.name | test("^(loop|zram|ram)") | not))
   | {model: (((.model // "") | fold | if . == "" then null else . end) // .name),
      size_gb: (.size | gib), status: "Unknown", volumes: [tree]}]
  | select(length > 0)' 2>/dev/null) || exit 1
[ -n "$out" ] || exit 1
printf '%s\n' "$out")sh";

// Display adapters: the DRM cards and their PCI devices; firmware framebuffers and the virtual
// card (simpledrm, efifb, vesafb, vkms) are left out as basic adapters are.
const std::string_view kGpusScript = R"sh(R="${TLP_INVENTORY_ROOT-}"
list=
for card in "$R"/sys/class/drm/card[0-9]*; do
  case "${card##*/}" in *-*) continue ;; esac
  [ -e "$card/device" ] || continue
  driver=$(readlink "$card/device/driver" 2>/dev/null)
  driver=${driver##*/}
  case "$driver" in simpledrm|efifb|vesafb|vkms) continue ;; esac
  slot=$(readlink "$card/device" 2>/dev/null)
  slot=${slot##*/}
  name=
  [ -n "$slot" ] && name=$(lspci -vmm -s "$slot" 2>/dev/null | awk -F '\t' '
    $1 == "Vendor:" { v = $2 } $1 == "Device:" { d = $2 } END { if (v d != "") print v " " d }')
  [ -n "$name" ] || name=$driver
  [ -n "$name" ] || continue
  version=$(cat "$R/sys/module/$driver/version" 2>/dev/null)
  [ -n "$driver" ] && [ -n "$version" ] || version=$(uname -r)
  vram=$(cat "$card/device/mem_info_vram_total" 2>/dev/null)
  list="$list$name	$version	${vram:-0}
"
done
[ -n "$list" ] || exit 1
out=$(printf '%s' "$list" | jq -R -s -c '
  def r0: floor as $f | if . - $f == 0.5 then (if $f % 2 == 0 then $f else $f + 1 end) else round end;
  [split("\n")[] | split("\t") | select(length == 3)
   | {name: (.[0] | gsub("\\s+"; " ") | sub("^ "; "") | sub(" $"; "")), driver_version: .[1],
      vram_mb: (.[2] | tonumber / 1048576 | r0)}
   | select(.name | test("Remote|Basic|Microsoft"; "i") | not)]
  | select(length > 0)' 2>/dev/null) || exit 1
[ -n "$out" ] || exit 1
printf '%s\n' "$out")sh";

const std::string_view kNicsScript = R"sh(out=$(ip -j addr 2>/dev/null | jq -c '
  [.[] | select(.link_type != "loopback" and (.address // "") != ""
                and .address != "00:00:00:00:00:00")
   | . as $link | ([.addr_info[]? | select(.family == "inet")] | first) as $a
   | select($a != null)
   | {name: $link.ifname, mac: ($link.address | ascii_upcase), ipv4: $a.local,
      dhcp: ($a.dynamic == true)}]
  | select(length > 0)' 2>/dev/null) || exit 1
[ -n "$out" ] || exit 1
printf '%s\n' "$out")sh";

// Firmware and board from the DMI tables; the board serial is readable by root only.
const std::string_view kBiosScript = R"sh(R="${TLP_INVENTORY_ROOT-}"
d="$R/sys/class/dmi/id"
bv=$(cat "$d/bios_vendor" 2>/dev/null); bver=$(cat "$d/bios_version" 2>/dev/null)
mv=$(cat "$d/board_vendor" 2>/dev/null); mn=$(cat "$d/board_name" 2>/dev/null)
sn=$(cat "$d/board_serial" 2>/dev/null)
[ -n "$bv$bver$mv$mn" ] || exit 1
out=$(jq -n -c --arg bv "$bv" --arg bver "$bver" --arg mb "$mv $mn" --arg sn "$sn" '
  def fold: gsub("\\s+"; " ") | sub("^ "; "") | sub(" $"; "");
  {manufacturer: ($bv | fold), version: $bver, motherboard: ($mb | fold),
   serial: (if $sn == "Default string" then "" else $sn end)}' 2>/dev/null) || exit 1
[ -n "$out" ] || exit 1
printf '%s\n' "$out")sh";

// Programs: the installed packages that were asked for by name, not pulled in as dependencies
// (apt's extended_states marks those Auto-Installed), one entry per name and version (the first
// one, letter case aside), sorted by name without regard to case. The names of the automatic
// packages reach jq on its input, as lines "A<tab>name" ahead of dpkg-query's (which begin with
// the status letters): a desktop has thousands, more than one argument may hold.
const std::string_view kSoftwareScript = R"sh(R="${TLP_INVENTORY_ROOT-}"
out=$( {
  awk '/^Package: / { p = $2 } /^Auto-Installed: 1/ { print "A\t" p }' "$R/var/lib/apt/extended_states" 2>/dev/null
  dpkg-query -W -f '${db:Status-Abbrev}\t${Package}\t${Version}\t${Maintainer}\n' 2>/dev/null
} | jq -R -s -c '
  def clean: gsub("[\\r\\n]"; " ") | sub("^\\s+"; "") | sub("\\s+$"; "");
  split("\n") as $lines
  | ([$lines[] | select(startswith("A\t")) | {key: .[2:], value: true}] | from_entries) as $a
  | [$lines[] | select(startswith("A\t") | not) | split("\t")
     | select(length >= 4 and (.[0] | startswith("ii")) and $a[.[1]] != true)
     | {name: (.[1] | clean), version: .[2],
        publisher: (.[3:] | join("\t") | sub("\\s*<[^>]*>\\s*$"; "") | clean)}]
  | to_entries | map(.value + {i: .key})
  | group_by((.name + "|" + .version) | ascii_downcase) | map(min_by(.i))
  | sort_by([(.name | ascii_downcase), .i]) | map(del(.i)) | select(length > 0)' 2>/dev/null) || exit 1
[ -n "$out" ] || exit 1
printf '%s\n' "$out")sh";

// Updates: the ten newest package upgrades of apt's history, its rotated files included.
const std::string_view kHotfixesScript = R"sh(R="${TLP_INVENTORY_ROOT-}"
dir="$R/var/log/apt"
out=$( {
  for f in "$dir"/history.log.*.gz; do [ -r "$f" ] && gzip -dc "$f"; done
  for f in "$dir"/history.log.[0-9]*; do
    case "$f" in *.gz) ;; *) [ -r "$f" ] && cat "$f" ;; esac
  done
  [ -r "$dir/history.log" ] && cat "$dir/history.log"
} 2>/dev/null | awk '
  /^Start-Date: / { date = $2; time = $3; next }
  /^Upgrade: / {
    n = split(substr($0, 10), parts, /\), /)
    for (i = 1; i <= n; i++) {
      p = parts[i]; sub(/\)$/, "", p)
      name = p; sub(/ \(.*/, "", name); sub(/:.*/, "", name)
      ver = p; sub(/^[^(]*\(/, "", ver); sub(/^[^,]*, /, "", ver)
      print date "\t" time "\t" ++seq "\t" name " " ver
    }
  }' | jq -R -s -c '
  [split("\n")[] | split("\t") | select(length == 4)]
  | sort_by(.[0], .[1], (.[2] | tonumber)) | reverse | .[:10]
  | map({id: .[3], installed: .[0]}) | select(length > 0)' 2>/dev/null) || exit 1
[ -n "$out" ] || exit 1
printf '%s\n' "$out")sh";

}  // namespace admin
