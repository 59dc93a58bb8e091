# Base-class tests: atl.
