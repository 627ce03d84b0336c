# The installed package as a host outside the tree meets it: installs the
# build into a fresh prefix, builds each example host (octane, classify)
# from its installed copy with find_package(Velmarin), runs it against the
# installed servers
# (registered in a private class registry), and checks that nothing
# installed still points into the build tree and that a host built with
# pkg-config's flags alone links and runs.
#
#   cmake -DBUILD=<build folder> -DWORK=<empty work folder> -DCXX=<compiler>
#         [-DLAUNCHER=<ccache>] [-DFLAGS=<compile and link flags>] -P InstalledHost.cmake
cmake_minimum_required(VERSION 3.25)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK}/prefix)
# What the build tree's binaries are found in (the work folder may lie in
# the build tree itself).
set(built ${BUILD}/bin)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/windir ${WORK}/run)

run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix})

# What a host needs is there, under the paths it writes.
foreach(file include/interfaces/Calvex.h include/interfaces/CalvexClasses.def include/interfaces/FileDialogC.h
             include/platwin/com.h lib/libplatwin.so lib/velmarin/libStorvik.so lib/velmarin/libCalvex.so
             lib/velmarin/libTqenUS.so lib/velmarin/libTqchCH.so bin/platregsvr
             lib/cmake/Velmarin/VelmarinConfig.cmake lib/pkgconfig/velmarin.pc
             share/velmarin/examples/octane/CMakeLists.txt share/velmarin/demo/Octane20pls.mod
             share/velmarin/examples/classify/CMakeLists.txt share/velmarin/examples/classify/wine_train.txt
             share/doc/velmarin/host-guide.md share/doc/velmarin/file-formats.md)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

# Every link of an installed page to another page leads to a page that is
# installed beside it.
file(GLOB pages ${prefix}/share/doc/velmarin/*.md)
foreach(page IN LISTS pages)
  file(READ ${page} text)
  # Brackets and semicolons would split or join list elements.
  string(REPLACE "[" "<" text "${text}")
  string(REPLACE "]" ">" text "${text}")
  string(REPLACE ";" "," text "${text}")
  string(REGEX MATCHALL ">\\([^)#]+\\.md" links "${text}")
  foreach(link IN LISTS links)
    string(SUBSTRING "${link}" 2 -1 target)
    if(NOT target MATCHES "^https?:" AND NOT EXISTS "${prefix}/share/doc/velmarin/${target}")
      message(FATAL_ERROR "${page} links to ${target}, which is not installed beside it")
    endif()
  endforeach()
endforeach()

# Installed binaries look for the platform library beside them, never in
# the build tree.
find_program(readelf readelf)
if(readelf)
  file(GLOB binaries ${prefix}/lib/velmarin/*.so ${prefix}/bin/*)
  foreach(binary IN LISTS binaries)
    run("readelf ${binary}" ${readelf} -d ${binary})
    string(FIND "${run_output}" "${built}" inBuild)
    if(NOT inBuild EQUAL -1)
      message(FATAL_ERROR "${binary} still looks into the build tree:\n${run_output}")
    endif()
  endforeach()
endif()

# Each example, configured and built out of tree from its installed copy,
# then run against the installed servers: the example registers them from
# their installed folder into a private registry.
function(installed_example folder program)
  set(args -S ${prefix}/share/velmarin/examples/${folder} -B ${WORK}/host_${folder} -DCMAKE_PREFIX_PATH=${prefix}
           -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=RelWithDebInfo)
  if(LAUNCHER)
    list(APPEND args -DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER})
  endif()
  if(FLAGS)
    list(APPEND args "-DCMAKE_CXX_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}")
  endif()
  run("configuring the ${folder} example" ${CMAKE_COMMAND} ${args})
  run("building the ${folder} example" ${CMAKE_COMMAND} --build ${WORK}/host_${folder})
  set(registry_file ${WORK}/registry_${folder}.txt)
  file(MAKE_DIRECTORY ${WORK}/run_${folder})
  run("the installed ${folder} example"
      ${CMAKE_COMMAND} -E env PLATWIN_REGISTRY=${registry_file} PLATWIN_WINDIR=${WORK}/windir
      ${WORK}/host_${folder}/${program} ${prefix}/lib/velmarin ${prefix}/share/velmarin/examples/${folder}
      ${WORK}/run_${folder})
  file(READ ${registry_file} registry)
  string(FIND "${registry}" "${prefix}/lib/velmarin/libCalvex.so" registered)
  string(FIND "${registry}" "${built}" fromBuild)
  if(registered EQUAL -1 OR NOT fromBuild EQUAL -1)
    message(FATAL_ERROR "the registry should name the installed servers only:\n${registry}")
  endif()
endfunction()
installed_example(octane OctaneModel)
installed_example(classify WineClasses)

# pkg-config gives what a host built without CMake needs: a small host
# compiled with its flags alone finds the headers, links and runs.
find_program(pkgconfig NAMES pkg-config pkgconf)
if(pkgconfig)
  run("pkg-config" ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/lib/pkgconfig
      ${pkgconfig} --cflags --libs velmarin)
  separate_arguments(pcflags UNIX_COMMAND "${run_output}")
  separate_arguments(extra UNIX_COMMAND "${FLAGS}")
  file(MAKE_DIRECTORY ${WORK}/pc)
  file(WRITE ${WORK}/pc/host.cpp [=[
#include "interfaces/ICommonItemDlgs.h"
#include "platwin/com.h"
int main() {
  if (FAILED(CoInitialize(nullptr))) return 1;
  ICommonItemDlgs* dialogs = nullptr;
  // Not registered in this empty registry: refused, not a crash.
  const HRESULT hr = CoCreateInstance(CLSID_CoCID_1, nullptr, CLSCTX_INPROC_SERVER, IID_ICommonItemDlgs,
                                      reinterpret_cast<void**>(&dialogs));
  CoUninitialize();
  return hr == REGDB_E_CLASSNOTREG && dialogs == nullptr ? 0 : 2;
}
]=])
  run("compiling a host with pkg-config's flags" ${CXX} ${extra} ${WORK}/pc/host.cpp ${pcflags} -o ${WORK}/pc/host)
  run("the pkg-config host" ${CMAKE_COMMAND} -E env PLATWIN_REGISTRY=${WORK}/pc/registry.txt
      PLATWIN_WINDIR=${WORK}/windir ${WORK}/pc/host)
endif()
message(STATUS "the installed package builds and runs a host")
