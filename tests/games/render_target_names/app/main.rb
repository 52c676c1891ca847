# Render targets named by multi-megabyte Strings, and a tick that makes a
# few large Arrays: each tick leaves megabytes of garbage in a handful of
# objects. Marks ticks 30 and 120 with files, for the test to read the
# process's memory then, and quits at tick 125.
def tick args
  if Kernel.tick_count == 5
    %w[a b c].each { |n| args.render_target(n) }
    [('A' * 10_000_000), Array.new(1_000_000).to_s].each { |n| args.render_target(n) }
  end
  if Kernel.tick_count > 5
    10.times { Array.new(100_000) { |i| i } }
  end
  $fwx.write_file("mark_#{Kernel.tick_count}.txt", 'x') if [30, 120].include?(Kernel.tick_count)
  $fwx.request_quit if Kernel.tick_count == 125
  args.outputs.labels << { x: 10, y: 10, text: 'x' }
end
