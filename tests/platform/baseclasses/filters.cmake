# Base-class tests: filters.
