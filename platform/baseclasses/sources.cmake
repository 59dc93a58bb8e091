# Sources of the base classes.
