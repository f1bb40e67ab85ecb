# Two entry points: `make demo` and `make test`. Both install what they need first: the demo only
# what building and running the program needs, the tests everything.
SHELL := /bin/bash
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
DEMO_OUTPUT ?= $(BUILD)/demo-letter.docx
DEMO_OFFER_OUTPUT ?= $(BUILD)/demo-offer.docx
DEMO_PDF_OUTPUT ?= $(BUILD)/demo-letter.pdf
JOBS ?= $(shell nproc)

# Where `make install` puts the program and its files: $(DESTDIR)$(PREFIX)/bin/morvane and so on.
PREFIX ?= /usr/local
DESTDIR ?=
# What `make install` installs, under $(PREFIX); `make uninstall` removes these.
INSTALLED_FILES := bin/morvane share/man/man1/morvane.1.gz \
                   share/bash-completion/completions/morvane share/morvane/data-file.schema.json

# What building and running the program needs: `make demo`, `make install` and `make package`
# install these alone. scdoc makes the manual page.
PROGRAM_PACKAGES := g++ cmake ninja-build pkg-config libpugixml-dev libre2-dev libdeflate-dev \
                    libgumbo-dev scdoc
# What the Debian package is built with beside them: dpkg-dev and file let CPack work out its
# dependencies.
PACKAGING_PACKAGES := dpkg-dev file
# What building the tests needs beside the program's packages.
TEST_BUILD_PACKAGES := libgtest-dev
# What running them needs: LibreOffice (without its desktop) converts PDF outputs, and lets the
# picture tests see what a reader lays out (docx-check --soffice); poppler-utils reads the PDFs
# back. bash-completion, python3-jsonschema and man-db serve the tests of the completion, the
# data-file schema and the manual page; clang-format checks the formatting. clang 16 compiles the
# build that runs them under the sanitizers (in half the time g++ takes for it).
# python3-distributed runs the example that fills a batch on a Dask cluster; git lists the files
# that the test of README's examples copies.
TEST_PACKAGES := python3 python3-docx clang-format libreoffice-writer-nogui poppler-utils \
                 bash-completion python3-jsonschema man-db python3-distributed git \
                 clang-16 libclang-rt-16-dev llvm
# What the fuzzers (clang 16 with libFuzzer) and the benchmarks (Google Benchmark, and hyperfine for
# the scripts of bench/) need; `make fuzz` and `make bench` install them, `make test` not the
# benchmarks'.
FUZZ_PACKAGES := clang-16 libclang-rt-16-dev llvm
BENCH_PACKAGES := libbenchmark-dev hyperfine python3
ALL_TEST_PACKAGES := $(PROGRAM_PACKAGES) $(PACKAGING_PACKAGES) $(TEST_BUILD_PACKAGES) $(TEST_PACKAGES)
DEB_PACKAGES := $(ALL_TEST_PACKAGES) $(FUZZ_PACKAGES) $(BENCH_PACKAGES)

# libFuzzer targets (fuzz/*_fuzz.cpp): `make fuzz` runs each for FUZZ_SECONDS; `make fuzz-smoke`
# runs each on its seeds and then FUZZ_SMOKE_RUNS inputs from a fixed random seed, a short search
# that does not grow with the machine's speed (FUZZ_SMOKE_SECONDS caps a slow machine). `make test`
# runs each on its seeds alone, built into the sanitizer build (the tests FuzzSeeds.*). New inputs go
# to $(FUZZ_BUILD)/corpus, crashes to $(FUZZ_BUILD)/artifacts; the seeds in fuzz/corpus/<target>
# are only read.
# clang 16, since clang 14 cannot compile std::source_location against Debian's libstdc++ 12.
FUZZ_CC ?= clang-16
FUZZ_CXX ?= clang++-16
SANITIZE_CC ?= $(FUZZ_CC)
SANITIZE_CXX ?= $(FUZZ_CXX)
FUZZ_SYMBOLIZER ?= /usr/bin/llvm-symbolizer
FUZZ_SECONDS ?= 60
FUZZ_SMOKE_SECONDS ?= 60
FUZZ_SMOKE_RUNS ?= 4000
FUZZ_TARGETS := $(sort $(basename $(notdir $(wildcard fuzz/*_fuzz.cpp))))
# A single allocation beyond 64 MB from inputs of a few KB can only come from a size read out of
# the input: libFuzzer reports it. A hang is an input that runs past 25 s.
FUZZ_FLAGS := -malloc_limit_mb=64 -rss_limit_mb=2560 -timeout=25 -close_fd_mask=1 -print_final_stats=1

# Every C++ file of the project, for the format check.
SOURCE_FILES = $(shell find src tests bench fuzz -name '*.cpp' -o -name '*.hpp' | sort)

.PHONY: deps program-deps test-build-deps test-deps fuzz-deps bench-deps build program demo test test-release test-asan test-install bench bench-pdf \
        bench-static fuzz fuzz-build fuzz-smoke clean check-layout check-format format install \
        uninstall package test-validator

# install_packages(packages): installs those of the Debian packages that are not installed yet.
define install_packages
	@missing=""; for p in $(1); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  export DEBIAN_FRONTEND=noninteractive; \
	  apt-get update -qq < /dev/null && apt-get install -y -qq --no-install-recommends $$missing < /dev/null; \
	fi
endef

# Everything: the program's packages and those of the tests, fuzzers and benchmarks.
deps:
	$(call install_packages,$(DEB_PACKAGES))

fuzz-deps:
	$(call install_packages,$(PROGRAM_PACKAGES) $(FUZZ_PACKAGES))

bench-deps:
	$(call install_packages,$(ALL_TEST_PACKAGES) $(BENCH_PACKAGES))

# Only what building and running the program needs.
program-deps:
	$(call install_packages,$(PROGRAM_PACKAGES))

# What building the program and its tests needs, and what running the tests needs too.
test-build-deps:
	$(call install_packages,$(PROGRAM_PACKAGES) $(TEST_BUILD_PACKAGES))

test-deps:
	$(call install_packages,$(ALL_TEST_PACKAGES))

build: test-build-deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVANE_BUILD_TESTS=ON
	ninja -C $(BUILD) -j $(JOBS)

# The program and its manual page alone, for the demo, installing and packaging. A build folder
# that the tests were configured in keeps them (they are not built here); a new one leaves them out,
# so that their packages need not be installed.
program: program-deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  $(if $(wildcard $(BUILD)/CMakeCache.txt),,-DMORVANE_BUILD_TESTS=OFF)
	ninja -C $(BUILD) -j $(JOBS) morvane manual

demo: program
	./$(BUILD)/morvane -t examples/letter.docx -d examples/letter.json -o $(DEMO_OUTPUT)
	@echo "Filled document written to $(DEMO_OUTPUT)"
	./$(BUILD)/morvane -t examples/offer.docx -d examples/offer.json -o $(DEMO_OFFER_OUTPUT)
	@echo "Filled document written to $(DEMO_OFFER_OUTPUT)"
	@if command -v soffice > /dev/null; then \
	  echo "./$(BUILD)/morvane -t examples/letter.docx -d examples/letter.json -o $(DEMO_PDF_OUTPUT)"; \
	  ./$(BUILD)/morvane -t examples/letter.docx -d examples/letter.json -o $(DEMO_PDF_OUTPUT) && \
	  echo "Filled document written as PDF to $(DEMO_PDF_OUTPUT)"; \
	else \
	  echo "No PDF: LibreOffice is not installed. Install it with"; \
	  echo "  apt-get install --no-install-recommends libreoffice-writer-nogui"; \
	  echo "then run make demo again for $(DEMO_PDF_OUTPUT)."; \
	fi

# `make install PREFIX=/usr DESTDIR=/tmp/stage` as usual; `make uninstall` with the same values.
install: program
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

uninstall:
	rm -f $(addprefix "$(DESTDIR)$(PREFIX)"/,$(INSTALLED_FILES))
	-rmdir "$(DESTDIR)$(PREFIX)/share/morvane" 2> /dev/null

# The Debian package of the same files, in $(BUILD)/: morvane_<version>_<arch>.deb.
package: program
	$(call install_packages,$(PACKAGING_PACKAGES))
	ninja -C $(BUILD) package_docs
	cd $(BUILD) && cpack -G DEB

# The Open XML SDK's validator, at the version tests/validator pins, into build-validator/, where the
# end-to-end tests find it (they compare its errors in each output with those in the template). The
# tests run its one program, which tools/fetch-validator takes from the npm registry and checks
# against the lock's integrity; where it cannot (a machine the lock pins no program for, a registry
# it cannot reach), npm installs the package (npm itself through apt if missing). It runs offline;
# only this install needs the registry.
test-validator: test-deps
	@mkdir -p build-validator
	@if ! cmp -s tests/validator/package-lock.json build-validator/installed-lock.json; then \
	  if ! python3 tools/fetch-validator build-validator; then \
	    echo "Installing the validator with npm instead"; \
	    command -v npm > /dev/null || { export DEBIAN_FRONTEND=noninteractive; \
	      apt-get update -qq < /dev/null && apt-get install -y -qq --no-install-recommends npm < /dev/null; } && \
	    cp tests/validator/package.json tests/validator/package-lock.json build-validator/ && \
	    (cd build-validator && npm install --no-audit --no-fund --loglevel=error < /dev/null) || exit 1; \
	  fi; \
	  cp tests/validator/package-lock.json build-validator/installed-lock.json; \
	fi

test-release: build test-deps test-validator
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The sanitizer build is clang's (SANITIZE_CXX): a folder configured with another compiler is made
# again. Its debugging information is the line tables that the sanitizers' reports need.
test-asan: test-deps test-validator
	@if [ -f $(ASAN_BUILD)/CMakeCache.txt ] && \
	    ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*$(notdir $(SANITIZE_CXX))$$' $(ASAN_BUILD)/CMakeCache.txt; then \
	  echo "$(ASAN_BUILD) was configured with another compiler: making it again"; rm -rf $(ASAN_BUILD); \
	fi
	CC=$(SANITIZE_CC) CXX=$(SANITIZE_CXX) cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only -DMORVANE_BUILD_TESTS=ON -DMORVANE_SANITIZE=ON
	ninja -C $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

# Includes run down the ladder of folders (tools/check-layout says which). It is the first step of
# `make test`, so it installs the packages first: a fresh machine has no python3.
check-layout: test-deps
	@python3 tools/check-layout

# The code is formatted by the repository's .clang-format; `make format` applies it.
check-format: test-deps
	@clang-format --dry-run --Werror $(SOURCE_FILES)

format: test-deps
	clang-format -i $(SOURCE_FILES)

# make install and uninstall into a staging folder, then the Debian package, installed for real
# where that is safe (see the script).
test-install: build
	tests/share/install-test.sh $(BUILD)

# The release build, while the tests' own packages and the validator are installed beside it (a
# fresh machine spends minutes on each), then the layout and format checks, the release tests,
# installing and packaging, and the tests under ASan and UBSan (whose ctest summary closes the
# output). What the setup beside printed is in $(BUILD)/test-setup.log.
test: test-build-deps
	@mkdir -p $(BUILD); \
	  $(MAKE) --no-print-directory test-deps test-validator > $(BUILD)/test-setup.log 2>&1 < /dev/null & \
	  setup=$$!; \
	  $(MAKE) --no-print-directory build; built=$$?; \
	  wait $$setup || { tail -n 40 $(BUILD)/test-setup.log; \
	                    echo "Installing the tests' packages failed: see $(BUILD)/test-setup.log"; exit 1; }; \
	  echo "The tests' packages and the validator are installed ($(BUILD)/test-setup.log)"; \
	  [ $$built -eq 0 ]
	@$(MAKE) --no-print-directory check-layout check-format test-release
	@$(MAKE) --no-print-directory test-install
	@$(MAKE) --no-print-directory test-asan

bench: bench-deps
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVANE_BUILD_TESTS=OFF -DMORVANE_BUILD_BENCHMARKS=ON
	ninja -C build-bench -j $(JOBS)
	@for b in build-bench/*_bench; do echo "== $$b"; $$b; done

# Converting 100 filled invoices to PDF in one LibreOffice run against one run each (also part of
# `make bench`; a few minutes).
bench-pdf: bench-deps
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVANE_BUILD_TESTS=OFF -DMORVANE_BUILD_BENCHMARKS=ON
	ninja -C build-bench -j $(JOBS) pdf_bench
	build-bench/pdf_bench

# The program linked dynamically against statically: start-up and a one-page invoice fill.
bench-static: bench-deps
	bench/static_link.sh

fuzz-build: fuzz-deps
	CC=$(FUZZ_CC) CXX=$(FUZZ_CXX) cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DMORVANE_BUILD_TESTS=OFF -DMORVANE_BUILD_FUZZERS=ON
	ninja -C $(FUZZ_BUILD) -j $(JOBS) $(FUZZ_TARGETS)

# run_fuzzers(seconds, flags): each target in turn; the first that finds anything shows its report
# and fails the run.
define run_fuzzers
	@set -e; for t in $(FUZZ_TARGETS); do \
	  name=$${t%_fuzz}; log=$(FUZZ_BUILD)/logs/$$name.log; \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$name $(FUZZ_BUILD)/artifacts/$$name $(FUZZ_BUILD)/logs; \
	  dict=""; [ -f fuzz/$$name.dict ] && dict="-dict=fuzz/$$name.dict"; \
	  status=0; \
	  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ASAN_SYMBOLIZER_PATH=$(FUZZ_SYMBOLIZER) \
	    ./$(FUZZ_BUILD)/$$t $(FUZZ_FLAGS) $(2) $$dict -max_total_time=$(1) \
	    -artifact_prefix=$(FUZZ_BUILD)/artifacts/$$name/ \
	    $(FUZZ_BUILD)/corpus/$$name fuzz/corpus/$$name > $$log 2>&1 || status=$$?; \
	  if [ $$status -ne 0 ]; then \
	    tail -n 120 $$log; echo "$$t found a fault (exit $$status): see $(FUZZ_BUILD)/artifacts/$$name"; \
	    exit 1; \
	  fi; \
	  echo "$$t: $$(grep -m1 '^Done' $$log), corpus $$(ls $(FUZZ_BUILD)/corpus/$$name | wc -l) inputs"; \
	done
endef

fuzz: fuzz-build
	$(call run_fuzzers,$(FUZZ_SECONDS))

fuzz-smoke: fuzz-build
	$(call run_fuzzers,$(FUZZ_SMOKE_SECONDS),-seed=1 -runs=$(FUZZ_SMOKE_RUNS))

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) build-bench build-bench-link build-validator
