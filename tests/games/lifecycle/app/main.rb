# Boots, ticks, raises in its third tick and stays up until it is stopped;
# says what it saw along the way.
def boot args
  puts "boot at #{$fwx.__tick_count__}"
end

def tick args
  puts "tick #{args.state.tick_count}" if args.state.tick_count < 3
  raise 'lifecycle boom' if args.state.tick_count == 2
end

def shutdown args
  puts "shutdown"
end
