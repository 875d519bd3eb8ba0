# A source with a file-local tr() of its own ("constexpr TextContext tr{…}") would clash with
# another such file in the same unity unit: each of them is compiled alone.
function(ovrin_compile_own_tr_alone)
  foreach(source ${ARGN})
    file(STRINGS ${source} own_tr REGEX "^constexpr TextContext tr[{]")
    if(own_tr)
      set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()
