# Two commands: `make demo` builds Quenvar and shows what it does; `make test` installs
# what is missing and runs every test, natively, under the sanitizers and under Wine,
# after the format check and clang-tidy. `make deb` and `make dist` build the downloads:
# the Debian package in build/deb/, the zip for the Windows host in build/dist/.
JOBS ?= $(shell nproc)
NATIVE_PRESETS := native native-asan native-tsan
ALL_PRESETS := $(NATIVE_PRESETS) dll fuzz

.PHONY: demo test deb dist setup check-format tidy build $(addprefix build-,$(ALL_PRESETS)) $(addprefix test-,$(ALL_PRESETS)) clean

setup:
	@scripts/setup.sh

# Static checks come first. The format check takes a second; clang-tidy needs only the
# native build's compile commands, and a few minutes on two cores.
check-format: setup
	scripts/check-format

tidy: setup
	cmake --preset native >/dev/null
	JOBS=$(JOBS) scripts/run-clang-tidy

$(addprefix build-,$(ALL_PRESETS)): build-%: setup
	cmake --preset $* >/dev/null
	cmake --build --preset $* -j $(JOBS)

$(addprefix test-,$(ALL_PRESETS)): test-%: build-%
	ctest --preset $* -j $(JOBS)

# The DLL's output is compared with what the native build recorded.
test-dll: test-native

build: $(addprefix build-,$(ALL_PRESETS))

demo: build-native build-dll
	build/native/renderer/quenvar demo
	@echo
	@echo "Quenvar.dll for the host: $(CURDIR)/build/dll/Quenvar.dll"
	@echo "Copy it into the host's effects folder and add 'Quenvar' to a track."

test: check-format tidy $(addprefix test-,$(ALL_PRESETS))

# dpkg-buildpackage on a copy of the tree (scripts/make-deb), then lintian.
deb: setup
	JOBS=$(JOBS) scripts/make-deb

dist: setup
	cmake --preset dll >/dev/null
	cmake --build --preset dll -j $(JOBS) --target dist

clean:
	rm -rf build
