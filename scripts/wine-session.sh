# Sourced by the wine scripts: a throwaway wine prefix on a private X display, with a CJK face in
# place of SimSun and a private Chinese locale (code page 936) at hand.
#   wine_session_start        makes the prefix and the display; exports WINEPREFIX, DISPLAY
#   wine_session_stop         ends both and removes the prefix (install as an EXIT trap)
# Under LANG=zh_CN.UTF-8 (from the private locale folder LOCPATH) wine's ANSI code page is 936.
# Needs wine64, Xvfb, localedef and fonts-wqy-microhei (scripts/setup.sh test).

wine=$(command -v wine64 || true)
[ -n "$wine" ] || wine=/usr/lib/wine/wine64
wineserver=$(command -v wineserver || true)
[ -n "$wineserver" ] || wineserver=$(dirname "$wine")/wineserver
wine_session_folder=
wine_session_display_pid=

wine_session_start() {
  if [ ! -x "$wine" ] || [ ! -x "$wineserver" ]; then
    echo "wine-session.sh: wine64 is not installed (scripts/setup.sh test installs it)" >&2
    return 1
  fi
  wine_session_folder=$(mktemp -d "${TMPDIR:-/tmp}/upload-wine.XXXXXX")
  export WINEPREFIX=$wine_session_folder/prefix WINEARCH=win64 WINEDEBUG=-all
  # No offer to install Mono or Gecko when the prefix is made; mshtml stays enabled, as it
  # registers the MIME database the engine's checks read.
  export WINEDLLOVERRIDES="mscoree="

  # The Chinese locale, made privately: the system's locale list is left alone.
  mkdir -p "$wine_session_folder/locales"
  localedef -c -i zh_CN -f UTF-8 "$wine_session_folder/locales/zh_CN.UTF-8" 2>/dev/null ||
    [ -d "$wine_session_folder/locales/zh_CN.UTF-8" ] || {
    echo "wine-session.sh: localedef could not make zh_CN.UTF-8" >&2
    return 1
  }
  export LOCPATH=$wine_session_folder/locales

  # A display of our own; the first free number from 90 on.
  local number
  for number in $(seq 90 130); do
    [ -e "/tmp/.X11-unix/X$number" ] || [ -e "/tmp/.X$number-lock" ] || break
  done
  Xvfb ":$number" -screen 0 1280x800x24 -nolisten tcp >"$wine_session_folder/xvfb.log" 2>&1 &
  wine_session_display_pid=$!
  export DISPLAY=":$number"
  local waited=0
  until [ -e "/tmp/.X11-unix/X$number" ]; do
    sleep 0.1
    waited=$((waited + 1))
    if [ "$waited" -gt 100 ] || ! kill -0 "$wine_session_display_pid" 2>/dev/null; then
      echo "wine-session.sh: Xvfb did not start:" >&2
      cat "$wine_session_folder/xvfb.log" >&2
      return 1
    fi
  done

  local started=$SECONDS
  if ! LANG=C.UTF-8 timeout 300 "$wine" wineboot --init >"$wine_session_folder/wineboot.log" 2>&1 ||
    ! timeout 300 "$wineserver" --wait; then
    echo "wine-session.sh: wine cannot start (wineboot failed or took over 300 s):" >&2
    cat "$wine_session_folder/wineboot.log" >&2
    return 1
  fi
  # SimSun, by its English and its Chinese name, is drawn with the CJK face a Chinese Windows
  # would have it for.
  local face
  for face in SimSun "宋体" NSimSun "新宋体"; do
    LANG=C.UTF-8 "$wine" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$face" /t REG_SZ \
      /d "WenQuanYi Micro Hei" /f >/dev/null 2>&1
  done
  timeout 60 "$wineserver" --wait
  echo "wine prefix and display $DISPLAY ready in $((SECONDS - started)) s"
}

wine_session_stop() {
  [ -z "$wine_session_folder" ] && return 0
  "$wineserver" -k 2>/dev/null || true
  [ -z "$wine_session_display_pid" ] || kill "$wine_session_display_pid" 2>/dev/null || true
  rm -rf "$wine_session_folder"
  wine_session_folder=
}
