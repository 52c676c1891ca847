# Loaded by --test.
puts 'tests file loaded'
