# Raises while it loads, for the switches that name a file that does not load.
raise 'raised at load'
