# Answers a game once got wrong from the interpreter and the engine's own
# library, printed one per line at the first tick: a Hash filtered with a
# one-parameter block, div by a Float, a Float step, floor to hundreds, a
# signed hex format, a split with a negative limit, respond_to? on entities
# and the inspect of a list that holds itself through an object.
class Holder
  def initialize(x)
    @x = x
  end
end

def tick args
  puts "select: #{{ a: 1, b: 2 }.select { |k| k == :a }.inspect}"
  puts "div: #{7.div(2.5)} #{-7.div(2.5)} #{4.div(0.5)}"
  puts "step: #{0.0.step(0.3, 0.1).to_a.inspect}"
  puts "floor: #{1234.floor(-2)}"
  puts "format: #{'%+x' % -255} #{('%9x' % -255).inspect}"
  puts "split: #{'1,2,,,'.split(',', -1).inspect}"
  hero = args.state.new_entity(:hero, hp: 3)
  args.state.score = 5
  rock = args.state.new_entity(:rock)
  puts "respond_to: #{[hero.respond_to?(:hp), rock.respond_to?(:hp), args.state.respond_to?(:score)].inspect}"
  list = [{ x: 1 }]
  list << Holder.new(list)
  text = list.inspect
  puts "cycle: #{text.start_with?('[{:x=>1}, #<Holder:') && text.end_with?(' @x=[...]>]')}"
  $fwx.request_quit
end
