# The contract of each kind of primitive against what the engine reads: for
# solids, borders, sprites, labels and lines a class is made with exactly
# the readers FWX::Help's contract says an object must answer, and one of
# each is drawn every tick from its own collection (row y 100) and from
# `primitives` by its marker (row y 300). Beside them, objects that lack
# readers in solids and borders: one with only x and y, one without colour.
# A screenshot on tick 60; contract.txt lists the readers of each kind;
# quits on tick 120.
KIND_VALUES = {
  solid: { w: 40, h: 40, r: 255, g: 0, b: 0 },
  border: { w: 40, h: 40, r: 0, g: 160, b: 0 },
  sprite: { w: 40, h: 40, path: 'pixel', r: 0, g: 0, b: 255 },
  label: { text: 'Hi', size_px: 40, r: 0, g: 0, b: 0 },
  line: { x2: 40, y2: 40, r: 255, g: 0, b: 255 }
}.freeze
COLLECTIONS = { solid: :solids, border: :borders, sprite: :sprites, label: :labels, line: :lines }.freeze
KIND_X = { solid: 100, border: 200, sprite: 300, label: 400, line: 500 }.freeze

# The names of the "must respond to" block of a contract: each line
# "- a, b: what they are" (or its continuation) up to the next "**".
def required_readers(contract)
  block = contract.split("must respond to:\n", 2)[1].split("\n**", 2)[0]
  block.split("\n").flat_map do |line|
    line = line.strip
    line = line[2..-1] if line.start_with?('- ')
    line.split(':', 2)[0].split(',').map(&:strip).reject(&:empty?).map(&:to_sym)
  end
end

def contract_class(kind)
  names = required_readers(FWX::Help.primitive_contract(kind))
  values = KIND_VALUES[kind]
  Class.new do
    define_method(:initialize) { |x, y| @v = values.merge(x: x, y: y) }
    names.each { |n| define_method(n) { n == :x2 || n == :y2 ? @v[n] && @v[n] + @v[n == :x2 ? :x : :y] : @v[n] } }
    define_method(:primitive_marker) { kind }
  end
end

class OnlyPlace
  attr_reader :x, :y

  def initialize(x, y)
    @x = x
    @y = y
  end
end

class NoColour < OnlyPlace
  def w
    40
  end

  def h
    40
  end
end

def tick args
  if args.tick_count == 0
    $classes = COLLECTIONS.keys.map { |k| [k, contract_class(k)] }.to_h
    text = $classes.keys.map { |k| "#{k}: #{required_readers(FWX::Help.primitive_contract(k)).join(' ')}" }
    $fwx.write_file('contract.txt', text.join("\n") + "\n")
  end
  $classes.each do |kind, klass|
    args.outputs.send(COLLECTIONS[kind]) << klass.new(KIND_X[kind], 100)
    args.outputs.primitives << klass.new(KIND_X[kind], 300)
  end
  2.times do
    args.outputs.solids << OnlyPlace.new(700, 100)
    args.outputs.borders << OnlyPlace.new(800, 100)
    args.outputs.solids << NoColour.new(900, 100)
  end
  args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: 'shot.png', a: 255 } if args.tick_count == 60
  $fwx.request_quit if args.tick_count == 120
end
