# The X.Org server under krel-proxy.
#
# Debian's xorg-server-source tarball is unpacked into the build tree (never into
# git), the proxy's own patch set (Rec/proxy/patches/*.patch, in name order) is
# applied, and meson configures it single-threaded (no input thread) at configure
# time. Ninja then builds the server's static libraries (and Xnest, the reference
# for benchmarks) at build time. Everything is keyed by a hash of the tarball, the
# patches and the meson options: as long as those stay the same, a second
# configure or build does nothing, and a fresh clone pays the price once.
#
# Results:
#   krel_xserver          INTERFACE target: include dirs, defines and the static
#                         libraries in link order (as hw/xnest and hw/vfb link)
#   KREL_XSERVER_SRC      the unpacked source tree
#   KREL_XSERVER_BUILD    the meson build directory
#   KREL_XSERVER_XNEST    path of the Xnest binary built from the same source

# Included by every folder whose code includes the server's headers; the first one defines
# the targets.
include_guard(GLOBAL)

set(KREL_XSERVER_TARBALL "/usr/src/xorg-server.tar.xz" CACHE FILEPATH
    "The X.Org server source tarball (Debian package xorg-server-source)")
if(NOT EXISTS ${KREL_XSERVER_TARBALL})
  message(FATAL_ERROR "${KREL_XSERVER_TARBALL} is missing: run scripts/install-deps.sh")
endif()
find_program(KREL_MESON meson REQUIRED)
find_program(KREL_NINJA ninja REQUIRED)

set(_xs_root ${CMAKE_BINARY_DIR}/xserver)
set(KREL_XSERVER_SRC ${_xs_root}/src)
set(KREL_XSERVER_BUILD ${_xs_root}/build)
set(KREL_XSERVER_XNEST ${KREL_XSERVER_BUILD}/hw/xnest/Xnest)

file(GLOB _xs_patches ${CMAKE_SOURCE_DIR}/Rec/proxy/patches/*.patch)
list(SORT _xs_patches)

set(_xs_meson_options
  -Dxorg=false -Dxnest=true -Dxvfb=false -Dxephyr=false -Dxwin=false -Dxquartz=false
  -Dglamor=false -Dudev=false -Dudev_kms=false -Ddocs=false -Ddevel-docs=false
  -Ddocs-pdf=false -Dhal=false -Dsystemd_logind=false -Ddri1=false -Ddri2=false
  -Ddri3=false -Ddrm=false -Dpciaccess=false -Dxselinux=false -Dlibunwind=false
  -Dint10=false -Dxv=false -Dxvmc=false -Ddga=false -Dvgahw=false -Dlinux_apm=false
  -Dlinux_acpi=false -Dsecure-rpc=false -Dinput_thread=false
  --buildtype=debugoptimized)

# A sanitizer build checks the server's own code too: a client's bytes are parsed there
# first, and our layer's faults often show up in the server's memory. Requests are only
# 4-byte aligned while the server reads those with 64-bit fields through structures
# (Present, Sync): alignment is not checked in the server's code.
set(_xs_env)
set(_xs_cflags "")
if(KREL_SANITIZE STREQUAL "asan")
  set(_xs_cflags "-fsanitize=address,undefined -fno-sanitize=alignment -fno-omit-frame-pointer -fno-sanitize-recover=undefined")
  list(APPEND _xs_env "LDFLAGS=${_xs_cflags}")
  # Checked, not timed, as our own sanitized code.
  string(APPEND _xs_cflags " -O1")
endif()
# Builds nobody steps through in a debugger keep line tables only, as our own code does:
# meson puts CFLAGS after the build type's -g, so -g1 holds.
if(KREL_LINE_TABLES)
  string(STRIP "${_xs_cflags} -g1" _xs_cflags)
endif()
if(_xs_cflags)
  list(APPEND _xs_env "CFLAGS=${_xs_cflags}")
endif()

# The key of the current configuration: the tarball, every patch, the options.
file(SHA256 ${KREL_XSERVER_TARBALL} _xs_key)
foreach(p IN LISTS _xs_patches)
  file(SHA256 ${p} _h)
  string(APPEND _xs_key ";${_h}")
endforeach()
string(APPEND _xs_key ";${_xs_meson_options}")
if(_xs_cflags)
  string(APPEND _xs_key ";${_xs_cflags}")
endif()
# The compiler cache of our own sources (scripts/build.sh sets it when the machine has
# one) compiles the server too: a second build of the same source then costs little.
set(_xs_cc cc)
if(CMAKE_C_COMPILER_LAUNCHER)
  list(JOIN CMAKE_C_COMPILER_LAUNCHER " " _xs_launcher)
  set(_xs_cc "${_xs_launcher} cc")
endif()
string(APPEND _xs_key ";${_xs_cc}")
string(SHA256 _xs_key "${_xs_key}")

set(_xs_stamp ${_xs_root}/configured.stamp)
set(_xs_old_key "")
if(EXISTS ${_xs_stamp})
  file(READ ${_xs_stamp} _xs_old_key)
endif()

if(NOT _xs_old_key STREQUAL _xs_key)
  message(STATUS "X server: unpacking, patching and configuring ${KREL_XSERVER_TARBALL}")
  file(REMOVE_RECURSE ${_xs_root})
  file(MAKE_DIRECTORY ${_xs_root}/unpack)
  execute_process(COMMAND tar -xf ${KREL_XSERVER_TARBALL} -C ${_xs_root}/unpack
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "X server: unpacking failed")
  endif()
  file(GLOB _xs_top ${_xs_root}/unpack/*)
  file(RENAME ${_xs_top} ${KREL_XSERVER_SRC})
  file(REMOVE_RECURSE ${_xs_root}/unpack)
  foreach(p IN LISTS _xs_patches)
    execute_process(COMMAND patch -p1 --forward --quiet -i ${p}
                    WORKING_DIRECTORY ${KREL_XSERVER_SRC} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "X server: patch ${p} does not apply")
    endif()
  endforeach()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env "CC=${_xs_cc}" ${_xs_env}
            ${KREL_MESON} setup ${KREL_XSERVER_BUILD} ${KREL_XSERVER_SRC} ${_xs_meson_options}
    OUTPUT_FILE ${_xs_root}/meson-setup.log ERROR_FILE ${_xs_root}/meson-setup.log
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "X server: meson setup failed, see ${_xs_root}/meson-setup.log")
  endif()
  file(WRITE ${_xs_stamp} "${_xs_key}")
endif()
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${KREL_XSERVER_TARBALL} ${_xs_patches} ${CMAKE_CURRENT_LIST_FILE})

# Static libraries in the order the server's own DDX layers link them.
set(_xs_libs
  dix/liblibxserver_main.a mi/liblibxserver_mi.a dix/liblibxserver_dix.a
  composite/liblibxserver_composite.a damageext/liblibxserver_damageext.a
  dbe/liblibxserver_dbe.a randr/liblibxserver_randr.a
  miext/damage/liblibxserver_miext_damage.a render/liblibxserver_render.a
  present/liblibxserver_present.a Xext/liblibxserver_xext.a
  miext/sync/liblibxserver_miext_sync.a xfixes/liblibxserver_xfixes.a
  Xi/liblibxserver_xi.a xkb/liblibxserver_xkb.a record/liblibxserver_record.a
  os/liblibxserver_os.a os/liblibxlibc.a
  Xi/liblibxserver_xi_stubs.a xkb/liblibxserver_xkb_stubs.a
  glx/liblibxserver_glx.a glx/liblibglxvnd.a)
set(_xs_lib_paths "")
foreach(l IN LISTS _xs_libs)
  list(APPEND _xs_lib_paths ${KREL_XSERVER_BUILD}/${l})
endforeach()

# Ninja of the server's own build decides what is out of date; the byproducts
# let CMake's ninja relink only when a library really changed (restat).
add_custom_target(krel_xserver_build
  COMMAND ${KREL_NINJA} -C ${KREL_XSERVER_BUILD} ${_xs_libs} hw/xnest/Xnest
  BYPRODUCTS ${_xs_lib_paths} ${KREL_XSERVER_XNEST}
  COMMENT "Building the X.Org server libraries"
  USES_TERMINAL)

find_package(PkgConfig REQUIRED)
pkg_check_modules(KREL_XS_DEPS REQUIRED
  pixman-1 xfont2 xkbfile xau xdmcp xshmfence libbsd x11 xext epoxy libmd gl)

set(_xs_incs "")
foreach(d include Xext Xi composite damageext fb mi miext/damage miext/shadow
          miext/sync dbe present randr render xfixes glx)
  list(APPEND _xs_incs ${KREL_XSERVER_BUILD}/${d} ${KREL_XSERVER_SRC}/${d})
endforeach()
foreach(d IN LISTS _xs_incs)
  file(MAKE_DIRECTORY ${d})
endforeach()

add_library(krel_xserver INTERFACE)
add_dependencies(krel_xserver krel_xserver_build)
target_include_directories(krel_xserver SYSTEM INTERFACE ${_xs_incs} ${KREL_XS_DEPS_INCLUDE_DIRS})
target_compile_definitions(krel_xserver INTERFACE
  HAVE_DIX_CONFIG_H _DEFAULT_SOURCE _BSD_SOURCE HAS_FCHOWN HAS_STICKY_DIR_BIT
  _FILE_OFFSET_BITS=64)
target_compile_options(krel_xserver INTERFACE -fno-strict-aliasing)
target_link_libraries(krel_xserver INTERFACE
  -Wl,--start-group ${_xs_lib_paths} -Wl,--end-group
  ${KREL_XS_DEPS_LINK_LIBRARIES} -lsystemd -lm -ldl)
