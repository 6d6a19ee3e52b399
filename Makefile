# Thin wrapper over CMake; every target builds what it needs first.
BUILD ?= build
ASAN_BUILD ?= build-asan
PREFIX ?= /usr/local
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 600

.PHONY: all demo test test-sanitize install package bench fuzz clean

all:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

# Builds the tool alone, quietly, and shows it on the shipped sample.
demo:
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD) --target swfconv -j $(JOBS) >/dev/null
	@./examples/demo.sh $(BUILD)/swfconv

# The tests that were skipped are named after the run, each with its reason.
test: all
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --output-junit tests.xml; \
	status=$$?; tests/skipped.sh $(BUILD)/tests.xml; exit $$status

test-sanitize:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DSWFCONV_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	@ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) --output-junit tests.xml; \
	status=$$?; tests/skipped.sh $(ASAN_BUILD)/tests.xml; exit $$status

# Says where it installed, and how to reach a folder that is not on PATH.
install: all
	cmake --install $(BUILD) --prefix $(PREFIX)
	@echo "installed swfconv in $(PREFIX)/bin and its manual page in $(PREFIX)/share/man"
	@case ":$$PATH:" in *":$(PREFIX)/bin:"*) ;; *) \
	echo "$(PREFIX)/bin is not on PATH: export PATH=\"$(PREFIX)/bin:\$$PATH\" MANPATH=\"$(PREFIX)/share/man:\"" ;; \
	esac

package: all
	cd $(BUILD) && cpack -G DEB

bench:
	BUILD=$(BUILD) bench/run.sh

fuzz:
	fuzz/run.sh $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
