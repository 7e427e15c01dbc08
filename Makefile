# The two set-up commands of the README.
.PHONY: run test test-asan bench

run:
	scripts/bootstrap.sh run
	out/quib --syntax=1 SHOW examples/hello.quib

test:
	scripts/bootstrap.sh
	cd out && ctest --output-on-failure -j$$(nproc)

test-asan:
	scripts/bootstrap.sh asan
	cd out-asan && ctest --output-on-failure -j$$(nproc)

bench:
	scripts/bench.sh
