# deskhand: the user's interface to building, running and testing.
#   make run    install what is missing, build, run the agent on this desktop
#   make test   install what is missing, build, run every test (also under
#               ASan+UBSan, and the fuzzers for FUZZ_TIME=60 seconds each;
#               the Windows build under Wine)
#   make fuzz   the fuzzers until stopped (or for FUZZ_TIME seconds each)
#   make soak   the long soak: 200,000 requests on the simulated desktop and
#               20,000 on an X11 desktop
#   make bench  benchmarks; make deps / make build for the single steps
#   make install, make uninstall   (PREFIX=/usr/local; DESTDIR honoured, the
#               same for both)
#   make package  the Debian package in build/packages, checked by lintian
#   make windows  build-windows/deskhand.exe and deskhand-sim.exe (mingw-w64;
#               ICU and libjpeg-turbo cross-built once into build-windows/deps)

BUILD ?= build
WINDOWS_BUILD ?= build-windows
PREFIX ?= /usr/local
JOBS ?= $(shell nproc)

# Debian packages: to build, and to run the tests against real X peers.
BUILD_PACKAGES = cmake make g++ clang-14 libclang-rt-14-dev pkg-config nlohmann-json3-dev libicu-dev libturbojpeg0-dev libjpeg62-turbo-dev \
  libx11-dev libxtst-dev libxi-dev libxext-dev libxfixes-dev libxrandr-dev libxrender-dev \
  libxcomposite-dev libxres-dev libxss-dev libx11-xcb-dev libxcb1-dev libxcb-res0-dev libxdamage-dev \
  libatspi2.0-dev libglib2.0-dev \
  libwayland-dev libwayland-bin wayland-protocols plasma-wayland-protocols libxkbcommon-dev \
  libpipewire-0.3-dev \
  libgtest-dev libgmock-dev libbenchmark-dev
TEST_PACKAGES = xvfb xauth openbox dbus at-spi2-core x11-xserver-utils x11-utils x11-xkb-utils xdotool xinput wmctrl \
  xterm python3-gi gir1.2-gtk-3.0 gir1.2-gtk-4.0 python3-pyqt5 mousepad gnome-text-editor firefox-esr imagemagick procps stress-ng python3-pil \
  sway xwayland foot grim wtype util-linux passwd \
  kwin-wayland \
  mutter gnome-shell libglib2.0-bin pipewire pipewire-bin wireplumber gstreamer1.0-pipewire gstreamer1.0-tools \
  gstreamer1.0-plugins-good \
  nodejs $(if $(shell command -v npm),,npm)
# Building the Debian package, checking it, and the fresh root its test
# installs it into.
PACKAGE_PACKAGES = dpkg-dev lintian debootstrap man-db mandoc
# The Windows build (mingw-w64 with POSIX threads; ICU's data tools and
# dpkg-source for the dependencies' Debian sources) and Wine to test it.
WINDOWS_PACKAGES = g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 icu-devtools \
  dpkg-dev wine wine64
PACKAGES = $(BUILD_PACKAGES) $(TEST_PACKAGES) $(PACKAGE_PACKAGES) $(WINDOWS_PACKAGES)
# The screenshot pipelines the benchmark compares with, and the heavier
# applications the element benchmark reads; for make bench only.
BENCH_PACKAGES = ffmpeg scrot python3-pil chromium libreoffice-writer libreoffice-gtk3

.PHONY: all deps build run test fuzz soak bench install uninstall package clean windows

all: build

deps:
	@tools/install-deps.sh $(PACKAGES)

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDESKHAND_WINDOWS_BUILD=$(abspath $(WINDOWS_BUILD)) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) -- --no-print-directory

run: build
	@tools/run-desktop.sh $(BUILD)/deskhand

# The Windows build too (deps installs mingw-w64 and Wine): its tests (label
# windows) run the .exe files under Wine from the Linux build.
test: build windows
	@tools/run-tests.sh $(BUILD)

fuzz: deps
	@tools/run-fuzz.sh $(BUILD)-fuzz $(or $(FUZZ_TIME),0)

soak: build
	@cd $(BUILD) && DESKHAND_SOAK_REQUESTS=200000 DESKHAND_X11_SOAK_REQUESTS=20000 \
	  ctest --output-on-failure -V -R '^Soak\.' --timeout 3600 | grep -E 'resident|fds|X resources|Passed|Failed|tests passed'

bench: build
	@tools/install-deps.sh $(BENCH_PACKAGES)
	@tools/run-bench.sh $(BUILD)

# DESTDIR is put before every installed path, the prefix included.
install: build
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix $(PREFIX)

uninstall:
	@DESTDIR="$(DESTDIR)" cmake --build $(BUILD) --target uninstall -- --no-print-directory

package: build
	@tools/make-package.sh $(BUILD)

windows: deps
	@tools/windows-deps.sh $(WINDOWS_BUILD)/deps $(JOBS)
	@cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(WINDOWS_BUILD) -j $(JOBS) -- --no-print-directory

clean:
	rm -rf $(BUILD) build-*
