# The runtime: the single object the engine creates at every VM boot, which
# the native tick calls into, with its small host methods (production flag,
# cvar registration, command-line arguments, seed, log level, purges).
module FWX
  class Runtime
    attr_accessor :argv, :required_files, :files_reloaded, :paused, :time_per_tick, :reloaded_files,
                  :scheduled_callbacks, :suppress_hotload, :reload_list_history, :simulation_speed, :started_at,
                  :production, :__state_assigned_to_hash_on_boot__, :rng_seed, :hotload_global_at,
                  :__sdl_tick_too_early_count__, :__pending_log_entry_count__

    attr_reader :ffi_file, :ffi_mrb, :ffi_misc, :input_history, :recording, :console, :reserved_primitives,
                :ffi_draw, :args, :controller_config, :logical_width, :logical_height, :device_width,
                :device_height, :binary_path, :current_framerate_render, :current_framerate_calc, :sdl_tick,
                :vrmode, :y_offset, :remote_hotload_client_wrapper, :orientation, :mouse_grab,
                :last_reset_global_at, :require_stack, :debug_require, :remote_hotload_enabled,
                :current_thermal_state, :capture_timings_data, :platform, :a11y_enabled, :a11y_emulation,
                :api, :tests

    PUTS_LOG_HELP = "* INFO - If you need to find rogue puts statements do:\n" \
                    "#+begin_src\n" \
                    "  def tick args\n" \
                    "    # adding the following line to the TOP of your tick method\n" \
                    "    # will print ~caller~ along side each ~puts~ statement\n" \
                    "    $fwx.trace_puts!\n" \
                    "  end\n" \
                    "#+end_src\n"

    MOBILE_PLATFORMS = ['iOS', 'Android'].freeze

    GLOBAL_NAME_FIRST = ('A'..'Z').to_a + ('a'..'z').to_a + ['_']
    GLOBAL_NAME_REST = GLOBAL_NAME_FIRST + ('0'..'9').to_a

    # A global variable's name, and nothing else, may reach the evaluator:
    # "$", a letter or "_", then letters, digits and "_".
    def self.global_variable_name?(name)
      return false unless name.is_a?(String) && name.length >= 2 && name[0] == '$'
      return false unless GLOBAL_NAME_FIRST.include?(name[1])

      name[2..-1].each_char.all? { |c| GLOBAL_NAME_REST.include?(c) }
    end

    def initialize(platform, production, vrmode, logical_width, logical_height, argv, binary_path, y_offset,
                   orientation, remote_hotload_enabled, a11y_enabled)
      @__sdl_tick_too_early_count__ = 0
      @__pending_log_entry_count__ = 0
      @core_modules = []
      @user_modules = []
      ObjectSpace.each_object(Module) { |m| @core_modules << m } unless production

      $fwx ||= self
      $runtime ||= self

      @binary_path = binary_path.strip
      @log_level = :on
      @platform = platform
      @production = production
      @vrmode = vrmode
      @argv = argv.strip

      @ffi_file = FFI::File.new
      @ffi_misc = FFI::Misc.new
      @ffi_mrb = FFI::MRB.new
      @ffi_draw = FFI::Draw.new

      # The marker file's text; without the file, what the metadata said.
      @remote_hotload_enabled = read_file('metadata/fenwhistle_remote_hotload') || remote_hotload_enabled
      @orientation = orientation
      @device_width, @device_height = @ffi_misc.device_size
      @logical_width = logical_width
      @logical_height = logical_height

      @required_files ||= []
      @files_reloaded ||= []
      @reserved_primitives ||= []
      @replay_autoload_check_ran = false

      @recording = Recording.new(self)
      @console = Console.new
      @tests = Tests.new
      @args = Args.new(self, @recording)

      @args.inputs.touch_enabled = @ffi_misc.touch_enabled?
      @args.inputs.locale_raw = @ffi_misc.get_locale
      @args.inputs.locale = @args.inputs.locale_raw || 'en'

      @quit_requested = false
      top_level_source = read_file('whistle/top_level.rb')
      @rcb_release_mode = top_level_source.nil? || top_level_source.strip.empty?
      @is_steam_release = @ffi_file.path_exists('metadata/fenwhistle_steam_build')
      @sound_queue = []
      @scheduled_callbacks = {}
      @http_requests = []
      @controller_config = Controller::Config.new(self)
      @slowmo_factor = 1
      @speedup_factor = 1
      @load_status = :fenwhistle_started
      @cursor_shown = true
      @current_framerate_calc = 60
      @current_framerate_render = 60
      @current_touch_count = 0
      @current_touch_count_changed_at = 0
      @current_touch_count_changed_global_at = 0
      @mouse_grab = 0
      @y_offset = y_offset
      @last_reset_global_at = 0
      @last_reload_complete_global_at = 0
      @require_stack = []
      @started_at = Time.now.to_i
      @rng_seed = @started_at
      @reset_via_ctrl_r = true
      @current_thermal_state = nil
      @render_targets_to_reset = []
      @a11y_emulation = A11yEmulation.new(self)
      @a11y_enabled = a11y_enabled
      @capture_timings_data = {}
      @hotload_global_at = -1

      unless @rcb_release_mode
        $warn_array_primitives = true
        @ffi_misc.log('Engine', 3, 'WARNING: YOU ARE IN AN UNOPTIMIZED DEV MODE.')
      end

      @api = Api.new
      # TODO: the hot-load, frame-rate and async-require issues define these;
      # until then there is nothing to set up.
      hotload_init if respond_to?(:hotload_init)
      framerate_init if respond_to?(:framerate_init)
      async_require_init if respond_to?(:async_require_init)
      __reset__

      __set_globals__

      __move_old_log_files__

      if MOBILE_PLATFORMS.include?(@platform) && @production && !@remote_hotload_enabled
        disable_console!
      end

      @core_global_variables = @production ? [] : global_variables
    end

    def production?
      @production
    end

    def register_cvar(name, desc, type, deflt)
      @ffi_misc.cvar_register(name, desc, type.to_s, deflt.to_s)
    end

    def cli_arguments
      @cli_arguments ||= Runtime.__cli_hash__(@argv, false)
    end

    # The command line as a Hash: one entry per " --" switch, the switch's
    # first word as a Symbol key and the rest as its value (nil when empty);
    # the program path becomes the key `fenwhistle` holding the game folder.
    def self.__cli_hash__(argv, underscore_names)
      result = {}
      argv.to_s.split(' --').each do |piece|
        words = piece.split(' ')
        next if words.empty?

        first = words.shift
        value = words.join(' ').strip
        value = nil if value.empty?
        if first.include?('fenwhistle')
          value = 'mygame' if value.nil?
          value = '' if value == './'
          result[:fenwhistle] = value
        else
          first = first.tr('-', '_') if underscore_names
          result[first.to_sym] = value
        end
      end
      result
    end

    def self.parse_cli_argument(argv, name, default = nil)
      value = __cli_hash__(argv, true)[name.to_sym]
      value.nil? ? default : value
    end

    def self.parse_cli_argument_i(argv, name, default = 0)
      value = parse_cli_argument(argv, name)
      (value.nil? ? default : value).to_i
    end

    def self.argv_window_scale(argv)
      parse_cli_argument(argv, :window_scale, '1.0').to_f
    end

    def self.argv_window_position_x(argv)
      parse_cli_argument(argv, :window_position_x, '-1').to_i
    end

    def self.argv_window_position_y(argv)
      parse_cli_argument(argv, :window_position_y, '-1').to_i
    end

    # The text of a global variable. Only a well-formed global name is ever
    # evaluated, so the request cannot carry code; anything else reads as "".
    def __global_variable_get__(name)
      name = name.to_s
      name = "$#{name}" unless name.start_with?('$')
      return '' unless Runtime.global_variable_name?(name)

      begin
        "#{eval(name)}"
      rescue Exception
        ''
      end
    end

    def seed
      @rng_seed
    end

    def log_level
      @log_level ||= :on
    end

    def log_levels
      [:on, :off]
    end

    def log_level=(value)
      unless log_levels.include?(value)
        @log_level = :on
        return nil
      end

      old = log_level
      if old != value
        @ffi_misc.log(nil, 2147483646, "* IMPORTANT: Log level has been changed to: [#{value}] from [#{old}].")
      end
      @log_level = value
    end

    def pin_root_values
      @files_reloaded = [] unless @files_reloaded.is_a?(Array)
      @reloaded_files = [] unless @reloaded_files.is_a?(Array)
      @paused = false if @paused.nil?
      @time_per_tick ||= 16
    end

    def disable_aggressive_gc!
      @disable_aggressive_gc = true
    end

    def is_vr
      @vrmode > 0
    end

    def purge_user_global_variables
      return if @production

      (global_variables - @core_global_variables).each do |name|
        puts "setting #{name} to nil"
        __global_variable_set_nil__(name)
      end
    end

    def purge_user_modules
      return if @production

      @user_modules.each do |m|
        begin
          puts "purging #{m.name}"
          Object.purge_class(m)
        rescue Exception => e
          @ffi_misc.log(nil, 3, "Failed to purge #{m.name}. Skipping...\n#{e}")
        end
      end
    end

    # Once per global tick: everything the game changed goes back to how a
    # fresh start has it.
    def __reset__(rng_override = nil, seed: nil, include_sprites: true)
      global_tick = __global_tick_count__
      return if @__reset_global_tick__ == global_tick

      @__reset_global_tick__ = global_tick
      @is_resetting = global_tick
      $warn_array_primitives = false
      $warn_array_primitives_caller_lookup = {}
      pin_root_values
      if @args
        if $top_level.respond_to?(:reset, true)
          if $top_level.method(:reset).arity == 0
            $top_level.send(:reset)
          else
            $top_level.send(:reset, @args)
          end
        end
        @tick_count = -1
        @args.reset
      end
      # TODO: nil punning, sprites, strict entities, draw passes, pause,
      # cursor, console, keyboard, grid origin and frame-rate resets join
      # here with their own issues.
      @rng_seed = rng_override || seed || @rng_seed
      @is_resetting = false
      @scheduled_callbacks = {}
      nil
    end

    private

    def __set_globals__
      $recording ||= @recording
      $replay ||= Replay
      $console ||= @console
      $args ||= @args
      $state ||= @args.state
      $grid ||= @args.grid
      $geometry ||= FWX::Geometry
      $tests ||= @tests
      $wizards ||= @args.wizards
      $fn ||= @args.fn
      $api ||= @api
      $layout ||= @args.layout
      $log ||= FWX::Log
      $inputs ||= $args.inputs
      $outputs ||= $args.outputs
      $audio ||= $args.audio
      $nil_punning_disabled = false
      $trace_puts = nil
      $remote_hotload_client = nil
    end

    def __move_old_log_files__
      if @ffi_file.path_exists('logs/puts.txt')
        write_file_root('logs/puts.txt', 'Contents moved to =logs/puts.log=')
      end
      write_file_root('logs/puts.log', PUTS_LOG_HELP)
      if @ffi_file.path_exists('logs/log.txt')
        write_file_root('logs/log.txt', 'Contents moved to =logs/all.log=')
      end
    end

    def __global_variable_set_nil__(name)
      name = name.to_s
      return unless Runtime.global_variable_name?(name)

      eval("#{name} = nil")
    end
  end
end

# The standard File class reads and writes through the runtime, so games
# see the same search path and errors.
class File
  def self.read(path)
    $fwx.read_file(path)
  end

  def self.write(path, contents)
    $fwx.write_file(path, contents)
  end

  def self.append(path, contents)
    $fwx.append_file(path, contents)
  end
end

module FFI
  # The draw object shows as an empty text wherever it is inspected or saved.
  class Draw
    def to_s
      ''
    end

    def inspect
      "#{to_s}"
    end

    def serialize
      "#{to_s}"
    end
  end
end

# What the native tick calls on the runtime, in its simplest form.
# TODO: the tick chain (the 16 ms gate, the load-status machine, scheduled
# callbacks, pause and reset, exception reports) and the tick counters'
# own rules replace these.
module FWX
  class Runtime
    attr_accessor :reboot_requested

    def current_fps(simulation_fps, render_fps)
      @simulation_fps = simulation_fps
      @render_fps = render_fps
    end

    def __tick_count__
      @tick_count || -1
    end

    def __global_tick_count__
      @global_tick_count || -1
    end

    def quit_requested?
      @quit_requested || false
    end

    def request_quit
      @quit_requested = true
    end

    def get_ruby_reload_list
      @reload_list ||= []
    end

    def reload_complete
      @main_rb_loaded = true
    end

    def new_log_entry(level, ticks, subsystem, message)
    end

    def quit
    end

    def quit!
    end

    def __sdl_tick__(sdl_tick)
      @global_tick_count = __global_tick_count__ + 1
      unless @main_rb_loaded || @main_rb_failed
        get_ruby_reload_list << "app/main.rb"
        begin
          reload_requested_ruby_files_synchronously
        rescue Exception => e
          @main_rb_failed = true
          raise e
        end
      end
      return if @paused
      @tick_count = __tick_count__ + 1
      begin
        tick(@args)
      rescue Exception => e
        # The game stops ticking at its first exception, reported once.
        @paused = true
        raise e
      end
    end
  end
end
