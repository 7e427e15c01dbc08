# The two set-up commands of the README.
.PHONY: run test test-asan bench

run:
	scripts/bootstrap.sh run
	out/quib --syntax=1 SHOW examples/hello.quib

test:
	scripts/bootstrap.sh
	cd out && ctest --output-on-failure -j$$(nproc)

# The two C-name sweeps compile hundreds of generated units with cc: what
# they check is the generated C, the same in both passes, and under the
# sanitizers they cost minutes. The plain pass runs them.
test-asan:
	scripts/bootstrap.sh asan
	cd out-asan && ctest --output-on-failure -j$$(nproc) -E '^CNames\.EveryScannedName'

bench:
	scripts/bench.sh
