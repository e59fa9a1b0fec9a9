# Top-level targets. The checkout is the installed layout: `make` leaves
# ./zelm beside esprima.js, babel.min.js, src/ and vendor/quickjs.
BUILD_DIR ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all setup deps tools-deps build demo check clean

all: build

# Debian packages (compiler, CMake, GoogleTest, nlohmann/json, libuv, OpenSSL, Node.js).
setup:
	@scripts/setup-system.sh

# Esprima, Babel and the QuickJS engine objects.
deps: setup
	@scripts/fetch-deps.sh

# esbuild for the npm bundle tool (tools/qor-npm-bundle), at the version its
# package-lock.json pins, from the npm registry. Runs again only when the lock
# file changes.
NPM_BUNDLE_DIR := tools/qor-npm-bundle
NPM_BUNDLE_STAMP := $(NPM_BUNDLE_DIR)/node_modules/.package-lock.json

tools-deps: setup $(NPM_BUNDLE_STAMP)

$(NPM_BUNDLE_STAMP): $(NPM_BUNDLE_DIR)/package.json $(NPM_BUNDLE_DIR)/package-lock.json
	cd $(NPM_BUNDLE_DIR) && npm ci --no-audit --no-fund --loglevel=error
	@test -f $(NPM_BUNDLE_DIR)/node_modules/esbuild/package.json
	@touch $@

build: deps tools-deps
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
