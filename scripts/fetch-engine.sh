#!/usr/bin/env bash
# Puts a real Flutter engine library into a bundle, in place of the stand-in:
#
#   scripts/fetch-engine.sh (--sdk DIR | --revision REV) --bundle DIR
#
# --sdk takes the engine revision of that Flutter SDK as its flutter tool does:
# bin/cache/engine.stamp where the tool has computed it, else bin/internal/engine.version;
# a non-empty bin/internal/engine.realm is put after the storage base. The archive is
#
#   BASE[/REALM]/flutter_infra_release/flutter/REV/linux-x64/linux-x64-embedder.zip
#
# with BASE from FLUTTER_STORAGE_BASE_URL (https://storage.googleapis.com by default), the
# variable the flutter tool reads for mirrors. Only libflutter_engine.so is taken out of
# it (the debug engine, which runs JIT code); the bundle's old library is replaced only
# once the new one is whole. Needs python3.
set -euo pipefail

usage() {
  echo "usage: $0 (--sdk DIR | --revision REV) --bundle DIR" >&2
  exit 2
}
fail() {
  echo "fetch-engine: $*" >&2
  exit 1
}

sdk=""
revision=""
bundle=""
while [ $# -gt 0 ]; do
  case "$1" in
    --sdk | --revision | --bundle)
      [ $# -ge 2 ] && [ -n "$2" ] || usage
      case "$1" in
        --sdk) sdk=$2 ;;
        --revision) revision=$2 ;;
        --bundle) bundle=$2 ;;
      esac
      shift 2
      ;;
    *) usage ;;
  esac
done
if [ -z "$bundle" ] || { [ -n "$sdk" ] && [ -n "$revision" ]; } || { [ -z "$sdk" ] && [ -z "$revision" ]; }; then
  usage
fi

# A file's text without its white space (the SDK's files end in a newline).
file_word() {
  tr -d '[:space:]' <"$1"
}

realm=""
if [ -n "$sdk" ]; then
  [ -d "$sdk" ] || fail "no Flutter SDK at $sdk"
  if [ -s "$sdk/bin/cache/engine.stamp" ]; then
    revision=$(file_word "$sdk/bin/cache/engine.stamp")
  elif [ -s "$sdk/bin/internal/engine.version" ]; then
    revision=$(file_word "$sdk/bin/internal/engine.version")
  else
    fail "$sdk has neither bin/cache/engine.stamp nor bin/internal/engine.version: is it a Flutter SDK?"
  fi
  if [ -f "$sdk/bin/internal/engine.realm" ]; then
    realm=$(file_word "$sdk/bin/internal/engine.realm")
  fi
fi

# Both become parts of a URL path: nothing that could climb out of it or need quoting.
word='^[A-Za-z0-9][A-Za-z0-9._-]*$'
[[ $revision =~ $word ]] || fail "not an engine revision: '$revision'"
[ -z "$realm" ] || [[ $realm =~ $word ]] || fail "not a storage realm: '$realm'"

command -v python3 >/dev/null || fail "python3 is needed (scripts/install-deps.sh run installs it)"

base=${FLUTTER_STORAGE_BASE_URL:-https://storage.googleapis.com}
base=${base%/}
url="$base${realm:+/$realm}/flutter_infra_release/flutter/$revision/linux-x64/linux-x64-embedder.zip"

mkdir -p "$bundle"
exec python3 - "$url" "$revision" "$bundle" <<'EOF'
import os
import shutil
import sys
import tempfile
import urllib.error
import urllib.request
import zipfile
import zlib

url, revision, bundle = sys.argv[1:]
LIBRARY = "libflutter_engine.so"


def fail(text):
    print(f"fetch-engine: {text}", file=sys.stderr)
    sys.exit(1)


with tempfile.TemporaryFile() as archive:
    print(f"fetch-engine: downloading {url}")
    try:
        with urllib.request.urlopen(url, timeout=60) as response:
            shutil.copyfileobj(response, archive)
    except urllib.error.HTTPError as error:
        if error.code == 404:
            fail(f"no Linux x64 engine for revision {revision}: {url} is not there (HTTP 404)")
        fail(f"cannot download {url}: HTTP {error.code} {error.reason}")
    except (urllib.error.URLError, OSError) as error:
        fail(f"cannot download {url}: {getattr(error, 'reason', error)}")

    if not zipfile.is_zipfile(archive):
        fail(f"{url} is not a zip archive")
    target = os.path.join(bundle, LIBRARY)
    partial = target + ".part"
    try:
        with zipfile.ZipFile(archive) as engine_zip:
            if LIBRARY not in engine_zip.namelist():
                fail(f"{url} holds no {LIBRARY}")
            # Reading the member to its end checks its CRC: a damaged archive fails here,
            # before the bundle's library is touched.
            with engine_zip.open(LIBRARY) as source, open(partial, "wb") as out:
                shutil.copyfileobj(source, out)
        os.chmod(partial, 0o755)
        os.replace(partial, target)
    except (zipfile.BadZipFile, zlib.error, EOFError) as error:
        fail(f"{url} is a damaged archive: {error}")
    except OSError as error:
        fail(f"cannot write {target}: {error}")
    finally:
        if os.path.exists(partial):
            os.unlink(partial)

print(f"fetch-engine: engine {revision} is now {target}")
EOF
