# The link of every Windows build of the program (the product, the
# end-to-end suite's copy, the test probes that start the same way):
#   - its entry point is quorrel_entry (src/app/dll_search_win32.cpp), whose
#     first act restricts the DLL search before the C runtime starts;
#   - its load configuration (_load_config_used, kept by the link although
#     nothing refers to it) is made the image's load-config directory by
#     tools/pe-load-config right after the link, which also checks it. Any
#     signing comes after the build, so it covers the finished file.
find_program(QUORREL_PYTHON3 python3 REQUIRED)

# quorrel_windows_program(TARGET)
function(quorrel_windows_program target)
  set(map "${CMAKE_CURRENT_BINARY_DIR}/${target}.map")
  target_link_options(${target} PRIVATE -municode -Wl,-e,quorrel_entry
                      -Wl,--undefined=quorrel_entry -Wl,--undefined=_load_config_used "-Wl,-Map=${map}")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${QUORREL_PYTHON3}" "${CMAKE_SOURCE_DIR}/tools/pe-load-config" write
            "$<TARGET_FILE:${target}>" "${map}"
    VERBATIM)
endfunction()
