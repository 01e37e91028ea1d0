# The macOS platform layers are Objective-C++ that only a Mac links. In the cross build
# each is compiled here against apple-api/, the Apple declarations it uses, with every
# warning an error: a wrong selector, argument type or nullability, or an unguarded call
# newer than the deployment target, fails the build. The compile goes through CMake's own
# C++ rule, so it gets the compiler and every flag the toolchain chose (target triple,
# sysroot, deployment version). Its object is built in ALL and never linked.
#
# ambrell_mac_layer_check(<target> <source>)
function(ambrell_mac_layer_check target source)
  # The availability warnings check against the compiler's deployment version, which must
  # be the project's; a generated file stops the build when it is not.
  string(REPLACE "." ";" version "${CMAKE_OSX_DEPLOYMENT_TARGET}.0")
  list(GET version 0 major)
  list(GET version 1 minor)
  math(EXPR required "${major} * 10000 + ${minor} * 100")
  set(guard ${CMAKE_CURRENT_BINARY_DIR}/${target}_deployment.mm)
  file(CONFIGURE OUTPUT ${guard} CONTENT [[
#if __ENVIRONMENT_MAC_OS_X_VERSION_MIN_REQUIRED__ != @required@
#error "the platform layer check must compile for macOS @CMAKE_OSX_DEPLOYMENT_TARGET@"
#endif
]] @ONLY)

  add_library(${target} OBJECT ${source} ${guard})
  # The C++ rule with "-x objective-c++" after CMake's "-x c++": the last one counts.
  set_source_files_properties(${source} ${guard} TARGET_DIRECTORY ${target}
                              PROPERTIES LANGUAGE CXX)
  target_include_directories(${target} SYSTEM PRIVATE ${PROJECT_SOURCE_DIR}/apple-api)
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_options(${target} PRIVATE
    -x objective-c++ -fobjc-arc -Werror -Wall -Wextra
    -Wunguarded-availability -Wunguarded-availability-new
    # zig c++ hands clang an "-ObjC++" of its own, which clang then reports as unused.
    -Wno-unused-command-line-argument)
endfunction()
