# Sourced by the Windows GUI test scripts (never part of the program): Wine
# finds WenQuanYi Micro Hei for Chinese by itself, but fills in Latin text for
# the Windows UI fonts from odd families. Mapping those names to WenQuanYi
# Micro Hei gives the look of a Chinese Windows. regedit wants UTF-16.
map_wine_fonts_to_wenquanyi() {
  local reg
  reg=$(mktemp --suffix=.reg)
  {
    printf 'Windows Registry Editor Version 5.00\r\n\r\n'
    printf '[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n'
    local font
    for font in "Tahoma" "MS Shell Dlg" "MS Shell Dlg 2" "Segoe UI" "SimSun" "宋体" \
                "Microsoft YaHei" "微软雅黑"; do
      printf '"%s"="WenQuanYi Micro Hei"\r\n' "$font"
    done
  } | iconv -f UTF-8 -t UTF-16 >"$reg"
  wine regedit /S "$(winepath -w "$reg")"
  rm -f "$reg"
}
