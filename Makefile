# Two entry points: `make demo` and `make test`. Both install what they need first.
SHELL := /bin/bash
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
DEMO_OUTPUT ?= $(BUILD)/demo-letter.docx
JOBS ?= $(shell nproc)

DEB_PACKAGES := g++ cmake ninja-build pkg-config libpugixml-dev libre2-dev libdeflate-dev \
                libgtest-dev libbenchmark-dev python3 python3-docx

.PHONY: deps build demo test test-release test-asan bench fuzz clean

deps:
	@missing=""; for p in $(DEB_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  export DEBIAN_FRONTEND=noninteractive; \
	  apt-get update -qq < /dev/null && apt-get install -y -qq --no-install-recommends $$missing < /dev/null; \
	fi

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVANE_BUILD_TESTS=ON
	ninja -C $(BUILD) -j $(JOBS)

demo: build
	./$(BUILD)/morvane -t examples/letter.docx -d examples/letter.json -o $(DEMO_OUTPUT)
	@echo "Filled document written to $(DEMO_OUTPUT)"

test-release: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMORVANE_BUILD_TESTS=ON -DMORVANE_SANITIZE=ON
	ninja -C $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

test: test-release test-asan

bench: deps
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVANE_BUILD_TESTS=OFF -DMORVANE_BUILD_BENCHMARKS=ON
	ninja -C build-bench -j $(JOBS)
	@for b in build-bench/*_bench; do echo "== $$b"; $$b; done

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) build-bench
