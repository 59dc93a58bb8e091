# Sources of the runtime's registry area.
