# Asks at tick 5 for screenshots that cannot be written beside one that can,
# and says so at tick 8.
BAD_NAMES = ['../x.png', '', '.', 'shots/', "#{'a' * 5000}.png"].freeze

def tick args
  n = Kernel.tick_count
  (BAD_NAMES + ['shots/ok.png']).each do |path|
    args.outputs.screenshots << { x: 0, y: 0, w: 100, h: 100, path: path, a: 255 }
  end if n == 5
  $fwx.write_file('asked.txt', "asked\n") if n == 8
end
