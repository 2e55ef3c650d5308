// A WebView2Loader.dll without the entry the program looks up: it loads, but
// offers only a name that is not CreateCoreWebView2EnvironmentWithOptions.
#include <windows.h>

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateCoreWebView2Environment(void*) {
  return E_NOTIMPL;
}
