# The WebView2 SDK, restored from NuGet into the build tree by `dotnet restore`
# of tools/webview2-sdk. Defines:
#   webview2_sdk           interface target with the SDK headers
#   WEBVIEW2_LOADER_DLL    the x64 WebView2Loader.dll, shipped beside the exe
set(PLIVORA_WEBVIEW2_VERSION 1.0.4314.35 CACHE STRING "Pinned Microsoft.Web.WebView2 NuGet version")

set(_wv2_root ${CMAKE_BINARY_DIR}/webview2-sdk)
set(_wv2_package ${_wv2_root}/packages/microsoft.web.webview2/${PLIVORA_WEBVIEW2_VERSION})
set(_wv2_header ${_wv2_package}/build/native/include/WebView2.h)

if(NOT EXISTS ${_wv2_header})
  find_program(PLIVORA_DOTNET dotnet REQUIRED)
  message(STATUS "Restoring Microsoft.Web.WebView2 ${PLIVORA_WEBVIEW2_VERSION}")
  execute_process(
    COMMAND ${PLIVORA_DOTNET} restore ${CMAKE_SOURCE_DIR}/tools/webview2-sdk/webview2-sdk.csproj
            --packages ${_wv2_root}/packages
            -p:WebView2Version=${PLIVORA_WEBVIEW2_VERSION}
            -p:BaseIntermediateOutputPath=${_wv2_root}/obj/
            -p:MSBuildProjectExtensionsPath=${_wv2_root}/obj/
    RESULT_VARIABLE _wv2_result
    OUTPUT_VARIABLE _wv2_output
    ERROR_VARIABLE _wv2_output)
  if(NOT _wv2_result EQUAL 0 OR NOT EXISTS ${_wv2_header})
    message(FATAL_ERROR "dotnet restore of the WebView2 SDK failed:\n${_wv2_output}")
  endif()
endif()

set(WEBVIEW2_LOADER_DLL ${_wv2_package}/build/native/x64/WebView2Loader.dll)
if(NOT EXISTS ${WEBVIEW2_LOADER_DLL})
  message(FATAL_ERROR "WebView2Loader.dll missing from ${_wv2_package}")
endif()

# WebView2.h includes "EventToken.h"; mingw-w64 names that header in lower
# case. A one-line forwarding header in the build tree bridges the two.
set(_wv2_shim ${CMAKE_BINARY_DIR}/webview2-shim)
file(WRITE ${_wv2_shim}/EventToken.h.in "#pragma once\n#include <eventtoken.h>\n")
configure_file(${_wv2_shim}/EventToken.h.in ${_wv2_shim}/EventToken.h COPYONLY)

add_library(webview2_sdk INTERFACE)
target_include_directories(webview2_sdk SYSTEM INTERFACE
  ${_wv2_package}/build/native/include ${_wv2_shim})
