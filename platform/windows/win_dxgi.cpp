// DXGI output duplication: a duplication per monitor, made on first use and
// kept. The system hands out a new frame only when the screen changed, so
// the last frame of each monitor is kept too.
#include "platform/windows/win.h"

#include <d3d11.h>
#include <dxgi1_2.h>
#include <wrl/client.h>

#include <cstring>
#include <map>

namespace win {

using Microsoft::WRL::ComPtr;

struct Duplication::State {
    ComPtr<ID3D11Device> device;
    ComPtr<ID3D11DeviceContext> immediate;
    struct Output {
        ComPtr<IDXGIOutputDuplication> duplication;
        RECT area{};
        std::vector<uint8_t> last;  // the last frame, empty before the first
    };
    std::vector<Output> outputs;
};

Duplication::Duplication() = default;
Duplication::~Duplication() = default;

namespace {

bool same(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

}  // namespace

std::optional<std::vector<uint8_t>> Duplication::copy(const RECT& monitor) {
    if (unavailable_) return std::nullopt;
    // Wine has no output duplication, and making a device there costs
    // seconds.
    if (!state_ && underWine()) {
        unavailable_ = true;
        return std::nullopt;
    }
    if (!state_) {
        auto state = std::make_unique<State>();
        ComPtr<IDXGIFactory1> factory;
        ComPtr<IDXGIAdapter1> adapter;
        if (FAILED(CreateDXGIFactory1(IID_PPV_ARGS(&factory))) || FAILED(factory->EnumAdapters1(0, &adapter)) ||
            FAILED(D3D11CreateDevice(adapter.Get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, nullptr, 0,
                                     D3D11_SDK_VERSION, &state->device, nullptr, &state->immediate))) {
            unavailable_ = true;
            return std::nullopt;
        }
        ComPtr<IDXGIOutput> output;
        for (UINT i = 0; SUCCEEDED(adapter->EnumOutputs(i, &output)); ++i) {
            ComPtr<IDXGIOutput1> output1;
            DXGI_OUTPUT_DESC desc;
            State::Output o;
            if (SUCCEEDED(output.As(&output1)) && SUCCEEDED(output->GetDesc(&desc)) &&
                SUCCEEDED(output1->DuplicateOutput(state->device.Get(), &o.duplication))) {
                o.area = desc.DesktopCoordinates;
                state->outputs.push_back(std::move(o));
            }
            output.Reset();
        }
        if (state->outputs.empty()) {
            unavailable_ = true;
            return std::nullopt;
        }
        state_ = std::move(state);
    }
    State::Output* out = nullptr;
    for (State::Output& o : state_->outputs)
        if (same(o.area, monitor)) out = &o;
    if (!out) return std::nullopt;

    int width = monitor.right - monitor.left, height = monitor.bottom - monitor.top;
    DXGI_OUTDUPL_FRAME_INFO info;
    ComPtr<IDXGIResource> resource;
    // No new frame within the wait: the screen is as it was.
    HRESULT hr = out->duplication->AcquireNextFrame(out->last.empty() ? 500 : 0, &info, &resource);
    if (hr == DXGI_ERROR_WAIT_TIMEOUT && !out->last.empty()) return out->last;
    if (FAILED(hr)) {
        // Lost (a mode change, a secure desktop): BitBlt from now on.
        unavailable_ = true;
        state_.reset();
        return std::nullopt;
    }
    std::optional<std::vector<uint8_t>> result;
    ComPtr<ID3D11Texture2D> texture;
    if (SUCCEEDED(resource.As(&texture))) {
        D3D11_TEXTURE2D_DESC desc;
        texture->GetDesc(&desc);
        desc.Usage = D3D11_USAGE_STAGING;
        desc.BindFlags = 0;
        desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
        desc.MiscFlags = 0;
        ComPtr<ID3D11Texture2D> staging;
        D3D11_MAPPED_SUBRESOURCE mapped;
        if (desc.Format == DXGI_FORMAT_B8G8R8A8_UNORM && int(desc.Width) == width && int(desc.Height) == height &&
            SUCCEEDED(state_->device->CreateTexture2D(&desc, nullptr, &staging))) {
            state_->immediate->CopyResource(staging.Get(), texture.Get());
            if (SUCCEEDED(state_->immediate->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped))) {
                std::vector<uint8_t> pixels(size_t(width) * 4 * height);
                for (int y = 0; y < height; ++y)
                    std::memcpy(pixels.data() + size_t(y) * width * 4,
                                static_cast<const uint8_t*>(mapped.pData) + size_t(y) * mapped.RowPitch,
                                size_t(width) * 4);
                state_->immediate->Unmap(staging.Get(), 0);
                out->last = pixels;
                result = std::move(pixels);
            }
        }
    }
    out->duplication->ReleaseFrame();
    return result;
}

}  // namespace win
