# The two set-up commands of the README.
.PHONY: run test test-asan bench

run:
	scripts/bootstrap.sh run
	out/quib --syntax=1 SHOW examples/hello.quib

test:
	scripts/bootstrap.sh
	cd out && ctest --output-on-failure -j$$(nproc)

# The sanitized pass runs what spends its time in quib's own code and the C
# runtime: the unit tests (label unit), and the tests labelled asan: the C
# runtime's test programs and native units (built sanitized here), the fuzz
# replays, the FMT, IR and MIGRATE golden programs and the editor servers'
# clients. The other end-to-end tests spend their time in cc, node, Chromium
# or PostgreSQL, which the sanitizers do not reach: the plain pass runs them.
# The two C-name sweeps compile hundreds of generated units with cc: what
# they check is the generated C, the same in both passes, and under the
# sanitizers they cost minutes.
test-asan:
	scripts/bootstrap.sh asan
	cd out-asan && ctest --output-on-failure -j$$(nproc) -L '^(unit|asan)$$' -E '^CNames\.EveryScannedName'

bench:
	scripts/bench.sh
