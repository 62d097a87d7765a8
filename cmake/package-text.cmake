# The package's text files as Notepad shows them on every Windows version: the user's guide
# also rendered as a self-contained HTML page for a browser, and every text file with lines
# ended by CR LF and, when it is not plain ASCII, a UTF-8 byte order mark. Included by the
# package's install rules at install time.

# Writes `input` to `output` with CR LF line ends, and a UTF-8 byte order mark if any byte
# lies beyond ASCII; the text itself is unchanged.
function(orv_write_package_text input output)
  file(READ "${input}" text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  # Every byte below 0x80 is a hex pair starting 0-7; whatever is left is beyond ASCII.
  file(READ "${input}" bytes HEX)
  string(REGEX REPLACE "[0-7][0-9a-f]" "" beyond_ascii "${bytes}")
  if(NOT beyond_ascii STREQUAL "")
    string(ASCII 239 187 191 byte_order_mark)
    string(PREPEND text "${byte_order_mark}")
  endif()
  file(WRITE "${output}" "${text}")
endfunction()

# Renders the Markdown guide `input` to the HTML page `output` with pandoc and the package's
# template, titled by the guide's first heading: styles inline, no script, nothing fetched
# from elsewhere.
function(orv_write_package_guide pandoc template input output)
  file(STRINGS "${input}" title LIMIT_COUNT 1 REGEX "^# ")
  string(REGEX REPLACE "^# +" "" title "${title}")
  execute_process(COMMAND "${pandoc}" --from=gfm --to=html5 --standalone
                          "--template=${template}" "--metadata=pagetitle:${title}"
                          "--output=${output}.lf" "${input}"
                  COMMAND_ERROR_IS_FATAL ANY)
  orv_write_package_text("${output}.lf" "${output}")
  file(REMOVE "${output}.lf")
endfunction()
