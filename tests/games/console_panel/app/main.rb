# The console over a red game, with a white stand-in for the engine's logo
# beside this file. The console shows at tick 1 with its log emptied; the
# screenshot shots/sliding.png is taken three ticks later, part way down
# (sliding.txt: the slide and the panel's bottom), and shots/open.png once
# the slide has ended (open.txt likewise). Then the game quits.
def tick args
  args.outputs.solids << { x: 0, y: 0, w: 1280, h: 720, r: 200, g: 0, b: 0 }
  c = args.fwx.console
  t = args.state.tick_count
  if t == 1
    c.show
    c.clear
  end
  args.outputs.screenshots.clear
  [[4, 'sliding'], [70, 'open']].each do |at, name|
    next unless t == at

    args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "shots/#{name}.png", a: 255 }
    $fwx.write_file("#{name}.txt", "#{c.slide_progress} #{c.bottom}\n")
  end
  $fwx.request_quit if t == 76
end
