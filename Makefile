# The two entry points of the README: `make run` and `make test`.
BUILD_DIR ?= build
RELEASE_DIR ?= build-release
DEB_DIR ?= build-deb
JOBS ?= $(shell nproc)
MAKEFLAGS += --no-print-directory

.PHONY: setup configure build programs run test bench release deb test-deb clean

setup:
	@./scripts/setup.sh

configure: setup
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# The application and the programs it starts, without the tests and benchmarks.
programs: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target ventrix_programs

# The window on the simulated Mac when there is a display; the control loop in the terminal otherwise.
run: programs
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
		$(BUILD_DIR)/bin/ventrix --simulate --verbose; \
	else \
		echo "No display (DISPLAY and WAYLAND_DISPLAY unset): running headless; Ctrl+C stops it."; \
		$(BUILD_DIR)/bin/ventrix --headless --simulate --verbose; \
	fi

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

bench: build
	@./bench/engine_startup.py $(BUILD_DIR)/bin/fanwarden resources/simulator/intel-macbook-pro.smc
	@$(BUILD_DIR)/bin/poll_cycle_bench
	@$(BUILD_DIR)/bin/simulator_step_bench
	@$(BUILD_DIR)/bin/simulator_cpu_share $(BUILD_DIR)/bin/ventrix-simulator resources/simulator/intel-macbook-pro.smc
	@$(BUILD_DIR)/bin/status_icon_bench
	@$(BUILD_DIR)/bin/desktop_cpu_share
	@$(BUILD_DIR)/bin/guard_memory_bench
	@xvfb-run -a dbus-run-session -- $(BUILD_DIR)/bin/guard_memory_bench --desktop
	@if [ -n "$$DISPLAY" ]; then $(BUILD_DIR)/bin/page_render_bench; \
	else xvfb-run -a dbus-run-session -- $(BUILD_DIR)/bin/page_render_bench; fi

# The relocatable tarball with the one folder Ventrix/, made for /opt/Ventrix (where the desktop
# entry and the service point) but runnable from wherever it is unpacked.
release: setup
	@cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/opt/Ventrix > /dev/null
	@cmake --build $(RELEASE_DIR) -j $(JOBS)
	@cd $(RELEASE_DIR) && cpack

# The Debian package, built as Debian builds packages (dpkg-buildpackage, debian/) in a copy of the
# tree, so the package's build and its $(DEB_DIR)/ventrix_VERSION_ARCH.deb stay out of the sources.
# The version is the project()'s in CMakeLists.txt; debian/rules stops when debian/changelog differs.
VERSION = $(shell sed -n 's/^project.Ventrix VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
DEB_SOURCE = $(DEB_DIR)/ventrix-$(VERSION)
deb: setup
	@rm -rf $(DEB_SOURCE) $(DEB_DIR)/ventrix_* $(DEB_DIR)/ventrix-dbgsym_* && mkdir -p $(DEB_SOURCE)
	@tar -c --exclude-vcs --exclude=./build --exclude='./build-*' --exclude='./$(DEB_DIR)' --exclude='./obj-*' . | \
		tar -x -C $(DEB_SOURCE)
	@cd $(DEB_SOURCE) && CCACHE_DIR="$${CCACHE_DIR:-$$HOME/.cache/ccache}" DEB_BUILD_OPTIONS="nocheck parallel=$(JOBS)" dpkg-buildpackage -b -us -uc
	@echo "Built $(DEB_DIR)/ventrix_$(VERSION)_$$(dpkg --print-architecture).deb"

# The package checked as a system gets it: lintian, install, a run as an ordinary user, purge (as root).
test-deb: deb
	@./tests/package/check-package.sh $(DEB_DIR)/ventrix_$(VERSION)_$$(dpkg --print-architecture).deb

clean:
	rm -rf $(BUILD_DIR)
