# deskhand: the user's interface to building, running and testing.
#   make run    install what is missing, build, run the agent on this desktop
#   make test   install what is missing, build, run every test
#   make bench  benchmarks; make deps / make build for the single steps

BUILD ?= build
JOBS ?= $(shell nproc)

# Debian packages: to build, and to run the tests against real X peers.
BUILD_PACKAGES = cmake make g++ pkg-config nlohmann-json3-dev libicu-dev libturbojpeg0-dev \
  libx11-dev libxtst-dev libxi-dev libxext-dev libxfixes-dev libxrandr-dev libxrender-dev \
  libxcomposite-dev libxres-dev libxss-dev libx11-xcb-dev libxcb1-dev libxcb-res0-dev \
  libatspi2.0-dev libglib2.0-dev \
  libgtest-dev libgmock-dev libbenchmark-dev
TEST_PACKAGES = xvfb xauth openbox dbus at-spi2-core x11-xserver-utils x11-utils xdotool xinput wmctrl \
  xterm python3-gi gir1.2-gtk-3.0 imagemagick procps
PACKAGES = $(BUILD_PACKAGES) $(TEST_PACKAGES)
# The screenshot pipelines the benchmark compares with; for make bench only.
BENCH_PACKAGES = ffmpeg scrot python3-pil

.PHONY: all deps build run test bench clean

all: build

deps:
	@tools/install-deps.sh $(PACKAGES)

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) -- --no-print-directory

run: build
	@tools/run-desktop.sh $(BUILD)/deskhand

test: build
	@tools/run-tests.sh $(BUILD)

bench: build
	@tools/install-deps.sh $(BENCH_PACKAGES)
	@tools/run-bench.sh $(BUILD)

clean:
	rm -rf $(BUILD) build-*
