# Base-class tests: proppage.
