# Every third-party library the project uses, as imported targets named vantor::dep::<name>.
# All come from Debian 12 packages (scripts/packages/*.txt).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Protobuf REQUIRED)
find_package(Boost 1.81 REQUIRED CONFIG COMPONENTS url)
find_package(OpenSSL 3 REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)

function(vantor_pkg name module)
  pkg_check_modules(VANTOR_PKG_${name} REQUIRED IMPORTED_TARGET GLOBAL ${module})
  add_library(vantor::dep::${name} ALIAS PkgConfig::VANTOR_PKG_${name})
endfunction()

vantor_pkg(sodium libsodium)
vantor_pkg(zstd libzstd)
vantor_pkg(xxhash libxxhash)
vantor_pkg(toml tomlplusplus)
vantor_pkg(curl libcurl)
vantor_pkg(vpx vpx)
vantor_pkg(aom aom)
vantor_pkg(opus opus)
vantor_pkg(pulse "libpulse;libpulse-simple")
# The muxing libraries are opened when a recording starts (libs/grabix/src/common/libav.h):
# only their headers are built against.
pkg_check_modules(VANTOR_PKG_avformat REQUIRED libavformat libavcodec libavutil)
add_library(vantor_dep_avformat_headers INTERFACE)
target_include_directories(vantor_dep_avformat_headers INTERFACE ${VANTOR_PKG_avformat_INCLUDE_DIRS})
target_compile_options(vantor_dep_avformat_headers INTERFACE ${VANTOR_PKG_avformat_CFLAGS_OTHER})
target_link_libraries(vantor_dep_avformat_headers INTERFACE ${CMAKE_DL_LIBS})
add_library(vantor::dep::avformat_headers ALIAS vantor_dep_avformat_headers)
vantor_pkg(x11 "x11;xext;xdamage;xfixes;xtst;xrandr;xi;xkbcommon-x11;xcb;xscrnsaver")
vantor_pkg(systemd libsystemd)
# The whiteboard overlay draws with cairo on X11 and lays its labels out with pango.
vantor_pkg(cairo "cairo;cairo-xlib;pangocairo")
vantor_pkg(png libpng)
# The clipboard's X11 selection layer talks XCB (errors come back per request).
vantor_pkg(xcb_xfixes "xcb;xcb-xfixes")
# libnice's STUN library (its headers come with the agent's).
vantor_pkg(nice nice)
# WebRTC data channels: GStreamer's webrtcbin and its SDP parser.
vantor_pkg(gstwebrtc "gstreamer-1.0;gstreamer-webrtc-1.0;gstreamer-sdp-1.0")

# libyuv ships no pkg-config file on Debian.
find_library(VANTOR_YUV_LIBRARY yuv REQUIRED)
find_path(VANTOR_YUV_INCLUDE libyuv.h REQUIRED)
add_library(vantor_dep_yuv INTERFACE)
target_link_libraries(vantor_dep_yuv INTERFACE ${VANTOR_YUV_LIBRARY})
target_include_directories(vantor_dep_yuv INTERFACE ${VANTOR_YUV_INCLUDE})
add_library(vantor::dep::yuv ALIAS vantor_dep_yuv)

# Nor does libzxcvbn (the password strength estimate of the UI).
if(VANTOR_BUILD_UI)
  find_library(VANTOR_ZXCVBN_LIBRARY zxcvbn REQUIRED)
  find_path(VANTOR_ZXCVBN_INCLUDE zxcvbn.h REQUIRED)
  add_library(vantor_dep_zxcvbn INTERFACE)
  target_link_libraries(vantor_dep_zxcvbn INTERFACE ${VANTOR_ZXCVBN_LIBRARY})
  target_include_directories(vantor_dep_zxcvbn INTERFACE ${VANTOR_ZXCVBN_INCLUDE})
  add_library(vantor::dep::zxcvbn ALIAS vantor_dep_zxcvbn)
endif()

if(VANTOR_BUILD_TESTS OR VANTOR_BUILD_BENCH)
  find_package(GTest REQUIRED)
endif()
if(VANTOR_BUILD_BENCH AND NOT VANTOR_FUZZ)
  find_package(benchmark REQUIRED)
endif()
if(VANTOR_BUILD_UI)
  find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets)
endif()
