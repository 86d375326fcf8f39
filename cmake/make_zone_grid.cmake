# Turns tz.js of the tz-lookup npm package into a C++ source that holds its
# grid (one string) and its zone names, for location/time_zone_at.cpp.
#   cmake -DTZ_JS=<tz.js> -DOUTPUT=<zone_grid.cpp> -P make_zone_grid.cmake
file(READ "${TZ_JS}" js)
string(FIND "${js}" "var X=\"" grid_at)
string(FIND "${js}" "\",T=[" names_at)
string(FIND "${js}" "];" names_end)
if(grid_at EQUAL -1 OR names_at EQUAL -1 OR names_end LESS names_at)
  message(FATAL_ERROR "${TZ_JS}: not the layout of tz-lookup this build knows")
endif()
math(EXPR grid_at "${grid_at} + 7")
math(EXPR grid_length "${names_at} - ${grid_at}")
string(SUBSTRING "${js}" ${grid_at} ${grid_length} grid)
math(EXPR names_at "${names_at} + 5")
math(EXPR names_length "${names_end} - ${names_at}")
string(SUBSTRING "${js}" ${names_at} ${names_length} names)
# The grid is printable ASCII without quotes or backslashes, the names are
# plain zone names: both can stand in C++ literals as they are.
if(grid MATCHES "[\"\\\\]" OR NOT names MATCHES "^\"[A-Za-z0-9_/+\",-]*\"$")
  message(FATAL_ERROR "${TZ_JS}: unexpected characters in the grid or the names")
endif()
file(WRITE "${OUTPUT}.partial"
  "// Made at build time from tz.js of the npm package @photostructure/tz-lookup.\n"
  "namespace vandrel::location::zone_data {\n"
  "extern const char kGrid[];\n"
  "extern const char* const kNames[];\n"
  "extern const int kNameCount;\n"
  "extern const int kGridLength;\n"
  "const char kGrid[] = \"${grid}\";\n"
  "const char* const kNames[] = {${names}};\n"
  "const int kNameCount = sizeof kNames / sizeof kNames[0];\n"
  "const int kGridLength = sizeof kGrid - 1;\n"
  "}  // namespace vandrel::location::zone_data\n")
file(RENAME "${OUTPUT}.partial" "${OUTPUT}")
