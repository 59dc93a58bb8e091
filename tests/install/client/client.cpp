// A client of the installed SDK: creates the synthesizer through COM, opens it and prints its
// sample rate. Built against the installed headers and runtime only (pkg-config or find_package).
#include <kairon/kstdaq.h>
#include <platform/com.h>

#include <cstdio>

int main() {
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;
    int code = 1;
    IKstDaqCommon2* common = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_KstMultipleChSynth, nullptr, CLSCTX_INPROC_SERVER, IID_IKstDaqCommon2,
                                  reinterpret_cast<void**>(&common));
    if (SUCCEEDED(hr)) {
        IKstDaqSampling7* sampling = nullptr;
        double rate = 0;
        if (SUCCEEDED(common->OpenDevice(0, 0)) &&
            SUCCEEDED(common->QueryInterface(IID_IKstDaqSampling7, reinterpret_cast<void**>(&sampling)))) {
            if (SUCCEEDED(sampling->GetFrequency(&rate))) {
                std::printf("rate %g\n", rate);
                code = 0;
            }
            sampling->Release();
        }
        common->Release();
    } else {
        std::fprintf(stderr, "CoCreateInstance failed: 0x%08X\n", static_cast<unsigned>(hr));
    }
    CoUninitialize();
    return code;
}
