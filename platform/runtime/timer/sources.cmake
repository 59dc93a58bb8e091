# Sources of the runtime's timer area.
