# Top-level targets. The checkout is the installed layout: `make` leaves
# ./zelm beside esprima.js, babel.min.js, src/ and vendor/quickjs.
BUILD_DIR ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all setup deps build demo check clean

all: build

# Debian packages (compiler, CMake, GoogleTest, nlohmann/json, libuv, OpenSSL, Node.js).
setup:
	@scripts/setup-system.sh

# Esprima, Babel and the QuickJS engine objects.
deps: setup
	@scripts/fetch-deps.sh

build: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# The main job: compile an example program to a native executable and run it.
demo: build
	./zelm -compile examples/hello.js -o $(BUILD_DIR)/hello
	$(BUILD_DIR)/hello

check: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD_DIR) zelm
