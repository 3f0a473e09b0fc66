# Two commands: `make demo` builds Quenvar and shows what it does; `make test` installs
# what is missing and runs every test, natively, under the sanitizers and under Wine,
# after the format check.
JOBS ?= $(shell nproc)
NATIVE_PRESETS := native native-asan native-tsan
ALL_PRESETS := $(NATIVE_PRESETS) dll fuzz

.PHONY: demo test setup check-format build $(addprefix build-,$(ALL_PRESETS)) $(addprefix test-,$(ALL_PRESETS)) clean

setup:
	@scripts/setup.sh

# Static checks come first: they take seconds and need no build.
check-format: setup
	scripts/check-format

$(addprefix build-,$(ALL_PRESETS)): build-%: setup
	cmake --preset $* >/dev/null
	cmake --build --preset $* -j $(JOBS)

$(addprefix test-,$(ALL_PRESETS)): test-%: build-%
	ctest --preset $* -j $(JOBS)

# The DLL's output is compared with what the native build recorded.
test-dll: test-native

build: $(addprefix build-,$(ALL_PRESETS))

demo: build-native build-dll
	build/native/tools/quenvar demo
	@echo
	@echo "Quenvar.dll for the host: $(CURDIR)/build/dll/Quenvar.dll"
	@echo "Copy it into the host's effects folder and add 'Quenvar' to a track."

test: check-format $(addprefix test-,$(ALL_PRESETS))

clean:
	rm -rf build
