# The Windows executable ships as one file whose size is held to at most
# 2 MiB stripped (tests/windows/check-executable), so its release builds
# compile the program for size. What the download costs is spent in
# OpenSSL's assembly, the kernel and memcpy, not in the program's own code:
# -Os there measured the same in bench/run. The native build is left as it is.
#
# GCC 12 emits std::type_info::operator== out of line at -Os in C++23 mode
# (where it is constexpr, hence inline), and libstdc++'s own tinfo.o defines
# the same function: the link would stop on the duplicate (GCC bug 110572).
# Both are the library's one definition, so every link against LIBRARY
# accepts duplicates; duplicates of the program's own would still fail the
# native link.
#
# quorrel_optimise_for_size(LIBRARY SOURCES...): -Os for the given sources
# and the duplicate rule for whatever links LIBRARY (Release and MinSizeRel
# only, so a Debug build stays debuggable).
#
# The sources also carry GCC's intermediate code beside their machine code
# (fat LTO objects): the program's link (quorrel_link_whole_program) optimises
# them as one, which leaves out every function nothing reaches (the linker's
# own garbage collection cannot: the unwind entry of each C++ function keeps
# it), while every other program (the tests) links the machine code.
function(quorrel_optimise_for_size library)
  if(NOT WIN32)
    return()
  endif()
  set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_OPTIONS
               "$<$<CONFIG:Release,MinSizeRel>:-Os;-flto;-ffat-lto-objects>")
  target_link_options(${library} INTERFACE
                      "$<$<CONFIG:Release,MinSizeRel>:-Wl,--allow-multiple-definition>")
  # Any other program (the tests) links the machine code: without -fno-lto
  # the linker plugin would optimise the intermediate code there too.
  target_link_options(${library} INTERFACE
                      "$<$<AND:$<CONFIG:Release,MinSizeRel>,$<NOT:$<BOOL:$<TARGET_PROPERTY:QUORREL_WHOLE_PROGRAM>>>>:-fno-lto>")
endfunction()

# quorrel_link_whole_program(TARGET): the program's Release link optimises the
# intermediate code of the sources above as one program, for size. One
# partition: GCC 12 stops with an internal error (binds_to_current_def_p)
# when it splits this program into several.
function(quorrel_link_whole_program target)
  if(NOT WIN32)
    return()
  endif()
  set_property(TARGET ${target} PROPERTY QUORREL_WHOLE_PROGRAM ON)
  target_link_options(${target} PRIVATE
                      "$<$<CONFIG:Release,MinSizeRel>:-flto;-flto-partition=none;-Os>")
endfunction()
