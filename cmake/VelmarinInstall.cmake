# What `cmake --install` puts under the prefix, and the package files that
# let a host outside this tree build against it:
#
#   bin/                      platregsvr and the programs (Quillet, Lexvane, OctaneModel)
#   lib/                      libplatwin.so, the one library a host links
#   lib/velmarin/             the servers (Storvik, Calvex, Dialvane) and the
#                             language modules, which hosts load, never link
#   include/interfaces/, include/platwin/
#                             the public headers, under the paths a host writes
#   lib/cmake/Velmarin/       find_package(Velmarin CONFIG): Velmarin::host
#   lib/pkgconfig/velmarin.pc pkg-config --cflags --libs velmarin
#   share/velmarin/demo/      the demo client's model and data files
#   share/velmarin/examples/octane/, share/velmarin/examples/classify/
#                             the example hosts, each with its own CMakeLists
#                             and data, and the steps they share (support/)
#   share/doc/velmarin/       the documents (docs/*.md): the host guide, the
#                             file formats, the model file and the rest
#
# Installed programs find libplatwin.so through their run path
# ($ORIGIN/../lib), the servers through theirs ($ORIGIN/..), so a prefix
# can be moved as a whole. Servers are registered from where they are
# installed (platregsvr /s <prefix>/lib/velmarin/libStorvik.so); the class
# registry keeps that path.
include(CMakePackageConfigHelpers)

set(velmarin_server_dir ${CMAKE_INSTALL_LIBDIR}/velmarin)
set(velmarin_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Velmarin)
set(velmarin_data_dir ${CMAKE_INSTALL_DATADIR}/velmarin)

# The platform library, and the host target: the public headers, the C++
# standard they need and the platform library.
install(TARGETS platwin interfaces EXPORT VelmarinTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/platform/include/platwin DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/interfaces DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h" PATTERN "*.def")
install(EXPORT VelmarinTargets NAMESPACE Velmarin:: DESTINATION ${velmarin_package_dir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/VelmarinConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/VelmarinConfig.cmake INSTALL_DESTINATION ${velmarin_package_dir}
  PATH_VARS velmarin_server_dir CMAKE_INSTALL_BINDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/VelmarinConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/VelmarinConfig.cmake
              ${PROJECT_BINARY_DIR}/package/VelmarinConfigVersion.cmake
        DESTINATION ${velmarin_package_dir})

# pkg-config: the prefix is found from the file's own place, so the file
# stays right wherever the prefix is installed (cmake --install --prefix).
file(RELATIVE_PATH velmarin_pc_to_prefix /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" velmarin_pc_to_prefix "${velmarin_pc_to_prefix}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/velmarin.pc.in ${PROJECT_BINARY_DIR}/package/velmarin.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/velmarin.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The servers and language modules.
foreach(server Storvik Calvex Dialvane TqenUS TqchCH)
  if(TARGET ${server})
    set_target_properties(${server} PROPERTIES INSTALL_RPATH "$ORIGIN/..")
    install(TARGETS ${server} LIBRARY DESTINATION ${velmarin_server_dir})
  endif()
endforeach()

# The registration tool and the programs.
foreach(program platregsvr Quillet Lexvane OctaneModel)
  if(TARGET ${program})
    set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# The files the programs read.
install(FILES ${PROJECT_SOURCE_DIR}/demo/Octane20pls.mod ${PROJECT_SOURCE_DIR}/demo/VBdemo.dat
        DESTINATION ${velmarin_data_dir}/demo)
# A folder of the examples (an example host, or the steps the hosts share):
# the files named, from examples/<example>/, to the same folder under the
# prefix.
function(velmarin_install_example example)
  list(TRANSFORM ARGN PREPEND ${PROJECT_SOURCE_DIR}/examples/${example}/ OUTPUT_VARIABLE files)
  install(FILES ${files} DESTINATION ${velmarin_data_dir}/examples/${example})
endfunction()
velmarin_install_example(octane CMakeLists.txt OctaneModel.cpp octane10.txt octane50.txt
                         reference.txt make_reference.R)
velmarin_install_example(classify CMakeLists.txt WineClasses.cpp wine_train.txt wine_test.txt
                         reference.txt make_reference.py)
velmarin_install_example(support HostSteps.h)
# The documents, whose links lead from page to page within the folder.
file(GLOB velmarin_docs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${velmarin_docs} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/velmarin)
