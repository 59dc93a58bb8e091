# Sources of the shared test fixtures.
