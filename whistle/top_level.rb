# Top-level names of the engine's runtime.
FWXRuntime = FWX::Runtime
FWXTopLevelOutputs = FWX::TopLevelOutputs
FWXCvar = FWX::Cvar
Cvars = FWX::Cvars
FWX_VERSION = FWX::VERSION
Geometry = FWX::Geometry
Easing = FWX::Easing
# Forward to the game's own grid and layout ($grid, $layout).
Grid = FWX::Grid
Layout = FWX::Layout
# Where the game's own `tick` is defined.
$top_level = self

# `exit` and `exit!` in a game are a request to quit with that status (true
# is 0, false is 1): the runtime then runs its normal shutdown (the game's
# `shutdown`, the log written out, the sound device closed) and the process
# ends with the status. The caller unwinds with a SystemExit, as in Ruby;
# the request stands even where that is rescued.
class SystemExit < Exception
  attr_reader :status

  # As Ruby's: a leading true, false or Integer is the status (0 without
  # one), what follows the message; `raise SystemExit, "bye"` quits with 0.
  def initialize(*args)
    first = args[0]
    status = 0
    if first == true || first == false || first.is_a?(Integer)
      args.shift
      status = first == true ? 0 : (first == false ? 1 : first)
    end
    raise ArgumentError, "wrong number of arguments (given #{args.size + 1}, expected 0..2)" if args.size > 1

    args.empty? || args[0].nil? ? super() : super(args[0])
    @status = status
  end

  def success?
    @status == 0
  end
end

module Kernel
  # The process status for the argument of exit or exit!.
  def self.__exit_status__(status)
    case status
    when true then 0
    when false then 1
    when Integer then status & 0xFF
    when Float then status.to_i & 0xFF
    else raise TypeError, "no implicit conversion of #{status.class} into Integer"
    end
  end

  def self.__request_exit__(status, name)
    code = __exit_status__(status)
    # exit! leaves at once: the at_exit blocks are skipped, as in Ruby.
    @__at_exit_skipped__ = true if name == 'exit!'
    $fwx.__request_exit__(code) if $fwx.respond_to?(:__request_exit__)
    raise SystemExit.new(code, name)
  end

  def exit(status = true)
    Kernel.__request_exit__(status, 'exit')
  end

  def exit!(status = false)
    Kernel.__request_exit__(status, 'exit!')
  end

  module_function :exit, :exit!

  # abort("message"): the message is logged, then the quit with status 1.
  def abort(message = nil)
    unless message.nil?
      raise TypeError, "no implicit conversion of #{message.class} into String" unless message.is_a?(String)

      $fwx.__log__('Game', FWX::Logging::LOG_LEVEL_ERROR, message) if $fwx.respond_to?(:__log__)
    end
    Kernel.__request_exit__(1, message || 'exit')
  end

  # The block runs at the quit, after the game's shutdown(args); the last
  # registered runs first.
  def at_exit(&block)
    raise ArgumentError, 'called without a block' unless block

    Kernel.__at_exit_blocks__ << block
    block
  end

  def self.__at_exit_blocks__
    @__at_exit_blocks__ ||= []
  end

  # Each block once; one that raises is logged and the others still run, and
  # an exit in one sets the quit's status.
  def self.__run_at_exit_blocks__
    return nil if @__at_exit_skipped__

    blocks = __at_exit_blocks__
    while (block = blocks.pop)
      begin
        block.call
      rescue SystemExit => e
        $fwx.__system_exit__(e) if $fwx.respond_to?(:__system_exit__)
      rescue Exception => e
        if $fwx.respond_to?(:__log__)
          $fwx.__log__('Game', FWX::Logging::LOG_LEVEL_ERROR,
                       "* EXCEPTION in an at_exit block: #{e.class}: #{e.message}")
        end
      end
    end
    nil
  end
end

# Kernel's functions are private, as a top-level def of the game is: a call
# on another receiver misses them, so `args.state.exit`, `args.state.p` or
# `args.state.rand` is the entity's own property. Calls without a receiver,
# Kernel.name for every one of them, and send still reach them. (The log
# helpers are public methods of every object; an open entity keeps `log`
# as its property.)
module Kernel
  # Those of Ruby's that the engine defines: a name listed here answers.
  PRIVATE_FUNCTIONS = %i[Array Complex Float Hash Integer Rational String __callee__ __dir__ __method__ abort
                         at_exit autoload binding block_given? caller caller_locations catch eval exec exit exit!
                         fail fork format gets global_variables iterator? lambda load local_variables loop open p
                         print printf proc putc puts raise rand readline readlines require require_relative
                         select sleep spawn sprintf srand syscall system test throw trap warn].select do |name|
    Object.new.respond_to?(name, true)
  end.freeze

  own = instance_methods(false)
  variants = own.select do |name|
    text = name.to_s
    digits = text.start_with?('puts') ? text[4..-1] : ''
    text.start_with?('putz') || (!digits.empty? && digits.each_char.all? { |c| c >= '0' && c <= '9' })
  end
  # They are module functions, as in Ruby: Kernel.puts, Kernel.loop and
  # the rest answer on Kernel itself (the copies are made while the
  # methods are still public).
  functions = (PRIVATE_FUNCTIONS & own) + variants
  module_function(*(functions - singleton_methods))
  private(*functions)
end

# The engine's own versions of them on Object (`require` reaches the
# runtime's) are private as well.
class Object
  own = Kernel::PRIVATE_FUNCTIONS & instance_methods(false)
  private(*own)
  # Kernel.require and the rest answer as the calls without a receiver do.
  own.each do |name|
    Kernel.define_singleton_method(name) { |*args, &block| $top_level.__send__(name, *args, &block) }
  end
end
