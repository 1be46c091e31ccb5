// Shared-memory buffers: a memory file mapped here and handed to the
// compositor as a pool holding one buffer.
#include <sys/mman.h>
#include <unistd.h>

#include <wayland-client.h>

#include "platform/wayland/wayland.h"

namespace platform::wayland {

bool ShmBuffer::prepare(wl_shm* shm, uint32_t format, int width, int height, int stride) {
    if (buffer_ && format_ == format && width_ == width && height_ == height && stride_ == stride) return true;
    reset();
    size_ = size_t(stride) * size_t(height);
    fd_ = memfd_create("deskhand-capture", MFD_CLOEXEC);
    if (fd_ < 0 || ftruncate(fd_, off_t(size_)) != 0) return reset(), false;
    void* data = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (data == MAP_FAILED) return reset(), false;
    data_ = data;
    pool_ = wl_shm_create_pool(shm, fd_, int32_t(size_));
    buffer_ = wl_shm_pool_create_buffer(pool_, 0, width, height, stride, format);
    format_ = format;
    width_ = width;
    height_ = height;
    stride_ = stride;
    return true;
}

void ShmBuffer::reset() {
    if (buffer_) wl_buffer_destroy(buffer_);
    if (pool_) wl_shm_pool_destroy(pool_);
    if (data_) munmap(data_, size_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    data_ = nullptr;
    size_ = 0;
    pool_ = nullptr;
    buffer_ = nullptr;
    format_ = 0;
    width_ = height_ = stride_ = 0;
}

}  // namespace platform::wayland
