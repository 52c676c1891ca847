# The runtime: the single object the engine creates at every VM boot, which
# the native tick calls into, with its small host methods (production flag,
# cvar registration, command-line arguments, seed, log level, purges).

# The interpreter's own split, kept from image load on: String.split hands
# it the separators longer than one byte even before the first ready tick.
# Guarded, so running this again never aliases the engine's wrapper.
class String
  alias_method :__original_split__, :split unless method_defined?(:__original_split__)
end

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

    # Whether the game runs on a mobile platform: what
    # MOBILE_PLATFORMS.include?(@platform) answers, without a block per name
    # (asked every tick).
    def __mobile_platform__?
      platform = @platform
      MOBILE_PLATFORMS[0] == platform || MOBILE_PLATFORMS[1] == platform
    end

    # String#split as every ready tick defines it: through the native
    # String.split (a block given to split is not passed on).
    STRING_SPLIT = proc { |*args| String.split(self, *args) }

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
      # TODO: the hot-load and async-require issues define theirs; until
      # then there is nothing to set up.
      hotload_init if respond_to?(:hotload_init)
      framerate_init if respond_to?(:framerate_init)
      async_require_init if respond_to?(:async_require_init)
      __reset__
      # The reset emptied the screen's outputs as a tick does; the first
      # frame is packed before any tick ran, so they get the canvas size the
      # end of a tick gives them.
      @args.outputs.tick

      __set_globals__

      __move_old_log_files__

      if __mobile_platform__? && @production && !@remote_hotload_enabled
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

    # Every reset reseeds the game's random numbers, so a replay draws the
    # same ones as its recording.
    def set_rng(value)
      @rng_seed = value unless value.nil?
      srand(@rng_seed)
      __log__('Engine', LOG_DEBUG, "RNG seed has been set to #{@rng_seed}.")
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
      log_important("* IMPORTANT: Log level has been changed to: [#{value}] from [#{old}].") if old != value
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
    # fresh start has it (the constructor resets too, so a fresh start is
    # one).
    def __reset__(rng_override = nil, seed: nil, include_sprites: true)
      global_tick = __global_tick_count__
      return nil if @__reset_global_tick__ == global_tick

      @__reset_global_tick__ = global_tick
      @is_resetting = global_tick
      $warn_array_primitives = false
      $warn_array_primitives_caller_lookup = {}
      nil.unassign_method_missing if !$nil_punning_disabled && nil.respond_to?(:unassign_method_missing)
      pin_root_values
      if @args
        __call_game_reset__
        reset_sprites(log: false) if include_sprites && __answers__(self, :reset_sprites)
      end
      Entity.strict_entities.clear
      if @args
        Kernel.tick_count = -1
        clear_draw_passes
        reset_state
        @args.reset
      end
      unpause!
      show_cursor
      __hide_console_for_reset__
      set_rng(rng_override || seed || @rng_seed)
      @is_resetting = false
      @pin_to_30_fps = nil
      @framerate_pin_grace_period = nil
      if @args
        @args.inputs.keyboard.clear
        __restore_grid_origin__
      end
      if @is_inside_tick
        @last_reset_global_at = global_tick
        @last_reset_caller = caller
      end
      @scheduled_callbacks = {}
      reset_framerate_calculation
      Entity.__reset_id__!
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
      # A shipped game does not write developer help onto the player's disk;
      # nor does a game start the file anew while another game run from
      # this folder still writes it.
      write_file_root('logs/puts.log', PUTS_LOG_HELP) unless @production || @ffi_misc.other_game_running?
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

# The tick chain: what the native tick calls on the runtime, and everything
# one accepted tick does around the game's own `tick(args)`. Steps owned by
# subsystems that have not landed are called only once they are defined.
module FWX
  class Runtime
    attr_accessor :reboot_requested
    attr_reader :load_status, :load_status_exception

    def last_reset_caller
      @last_reset_caller || []
    end

    LOG_DEBUG = 1
    LOG_INFO = 2

    STATE_NIL_HELP = "* INFO - ~args.state~ was initialized to ~nil~. This experimental behavior has been changed.\n" \
                     "~args.state~ will be initialized to an empty ~Hash~ instead.\n" \
                     "** Migration instructions:\n" \
                     "1. Initialize ~args.state~ to an empty ~Hash~ in ~boot~ instead of ~nil~.\n" \
                     "   Before:\n" \
                     "#+begin_src\n" \
                     "  def boot args\n" \
                     "    args.state = nil\n" \
                     "  end\n" \
                     "#+end_src\n" \
                     "   After:\n" \
                     "#+begin_src\n" \
                     "  def boot args\n" \
                     "    args.state = {}\n" \
                     "  end\n" \
                     "#+end_src\n" \
                     "2. Initialize each top-level property of the state on its own (or under one containing ~Hash~)\n" \
                     "   instead of assigning the whole state with ~||=~.\n" \
                     "   Before:\n" \
                     "#+begin_src\n" \
                     "  def tick args\n" \
                     "    args.state ||= { player: { x: 0, y: 0 } }\n" \
                     "  end\n" \
                     "#+end_src\n" \
                     "   After:\n" \
                     "#+begin_src\n" \
                     "  def tick args\n" \
                     "    args.state.player ||= { x: 0, y: 0 }\n" \
                     "  end\n" \
                     "#+end_src\n"

    STATE_HASH_INFO = '* INFO - ~args.state~ was initialized to ~Hash~ during ~boot~. ~nil~ punning has been disabled.'

    STATE_OTHER_HELP = "* WARNING - ~args.state~ was initialized to something other than ~Hash~ during ~boot~. Ignoring initialization and using ~OpenEntity~.\n" \
                       "You may only do:\n" \
                       "#+begin_src\n" \
                       "  def boot args\n" \
                       "    args.state = {}\n" \
                       "  end\n" \
                       "\n" \
                       "  def tick args\n" \
                       "    args.state.player ||= { x: 0, y: 0 }\n" \
                       "  end\n" \
                       "#+end_src\n"

    def current_fps(simulation_fps, render_fps)
      @current_framerate_calc = simulation_fps
      @current_framerate_render = render_fps
    end

    def __tick_count__
      Kernel.tick_count
    end

    def __global_tick_count__
      Kernel.global_tick_count
    end

    def quit_requested?
      @quit_requested || false
    end

    def request_quit
      __log__('Engine', LOG_INFO, "* INFO: Quit requested (#{__global_tick_count__}).")
      @quit_requested = true
    end

    # `exit` or `exit!` in the game: a quit request whose status the process
    # ends with once the normal shutdown has run.
    def __request_exit__(status)
      status = 1 if status == 0 && @test_run_failed
      @ffi_misc.exit_status = status if @ffi_misc
      request_quit unless @quit_requested
      status
    end

    # A SystemExit that reached the engine, from exit or raised by the game
    # itself, is a quit with its status.
    def __system_exit__(exception)
      status = exception.respond_to?(:status) ? exception.status : 0
      code = begin
        Kernel.__exit_status__(status)
      rescue TypeError
        1
      end
      __request_exit__(code)
    end

    def new_log_entry(level, ticks, subsystem, message)
      @__pending_log_entry_count__ = 0
      @console.add_text(message, level) if __answers__(@console, :add_text)
    end

    # An exit in the game's shutdown only sets the status: the quit is under
    # way. The at_exit blocks run after it, the last registered first.
    def quit
      begin
        $top_level.send(:shutdown, @args) if $top_level.respond_to?(:shutdown, true)
      rescue SystemExit => e
        __system_exit__(e)
      ensure
        Kernel.__run_at_exit_blocks__ if Kernel.respond_to?(:__run_at_exit_blocks__)
      end
      nil
    end

    # A recording the command line started is saved rather than lost.
    def quit!
      if cli_arguments.key?(:record) && @recording.is_recording?
        @recording.stop_recording("replay_#{Time.now.to_i}.txt")
      end
      @console.save_history if __answers__(@console, :save_history)
      # The server stops right after: what the game still holds is told so,
      # as the server tells what it still holds.
      (@http_requests || []).dup.each do |r|
        r.respond(503, HTTP_SHUTDOWN_BODY, { 'Content-Type' => 'text/plain; charset=utf-8' }) if r.respond_to?(:respond)
      end
      @http_requests = []
    end

    HTTP_SHUTDOWN_BODY = "This server is shutting down, sorry.\n"

    def __sdl_tick__(sdl_tick)
      @last_sdl_tick = sdl_tick if @last_sdl_tick.nil?
      @sdl_tick = sdl_tick
      # Catch-up ticks the native loop runs back to back do no Ruby work,
      # and neither does the first call after a boot.
      if sdl_tick - @last_sdl_tick < 16
        @__sdl_tick_too_early_count__ += 1
        return nil
      end

      begin
        @last_sdl_tick = sdl_tick
        tick_argv
        return nil if @no_tick

        __sdl_tick__simulation__
        @simulation_speed = @speedup_factor if @speedup_factor && @speedup_factor > 1
        if @simulation_speed && @simulation_speed != 1
          (@simulation_speed.abs - 1).times do
            __sdl_tick__simulation__
            @ffi_draw.draw if __answers__(@ffi_draw, :draw) # TODO: draw issue
          end
        end
        update_simulation_audio_state
      rescue SystemExit => e
        # exit in the game, or a SystemExit it raised itself: the quit ends
        # this tick, no error.
        __system_exit__(e)
      rescue Exception => e
        __handle_tick_exception__(e)
      end
      nil
    end

    def __sdl_tick__simulation__
      $state = @args.state
      $grid = @args.grid
      $trace_puts = false
      # main.rb's first load splits as every later tick and reload does.
      __install_engine_split__ if @load_status == :fenwhistle_started
      load_main_rb
      tick_hotload
      tick_auto_test
      process_argsv
      calc_wrapper

      if @load_status == :main_rb_load_failed
        # Shown once: the raise reaches the tick's exception report.
        @load_status = :main_rb_load_error_shown
        raise @load_status_exception.to_s
      end
      __boot_game__ if @load_status == :boot
    end

    def calc_wrapper
      if @slowmo_factor && @slowmo_factor != 1
        @slowmo_factor_debounce = @slowmo_factor if @slowmo_factor_debounce.nil?
        if @slowmo_factor_debounce > 0
          @slowmo_factor_debounce -= 1
        else
          @slowmo_factor_debounce = nil
        end
      end
      @debug_require = false
      tick_fwx_engine_before
      tick_usr_engine
      tick_fwx_engine_after
      replaying = __answers__(@recording, :is_replaying?) && @recording.is_replaying?
      recording = __answers__(@recording, :is_recording?) && @recording.is_recording?
      @simulation_speed = 1 if !replaying && !recording && @simulation_speed != 1
    end

    def skip_tick_usr_engine?
      return true if @paused
      return true if quit_after_startup_eval?
      return true if __answers__(@controller_config, :should_tick?) && @controller_config.should_tick?
      return true unless @slowmo_factor_debounce.nil?
      return true if @load_status != :ready
      return true if @is_reloading
      return true if @reload_debounce && @reload_debounce > 0

      false
    end

    # String#split through the native String.split, the interpreter's kept as
    # __original_split__. Defining a method empties the interpreter's method
    # cache, so split is defined again only when another definition took its
    # place.
    def __install_engine_split__
      String.alias_method(:__original_split__, :split) unless String.method_defined?(:__original_split__)
      String.define_method(:split, STRING_SPLIT) unless String.__split_defined_as__?(STRING_SPLIT)
    end

    def tick_fwx_engine_before
      unpause_if_needed
      will_tick = !skip_tick_usr_engine?
      @recording.tick_before if will_tick && __answers__(@recording, :tick_before)
      clear_draw_passes
      inputs_tick_before if __answers__(self, :inputs_tick_before)
      # After this tick's input and the cleared passes: the screen sees the
      # joystick's latest events and draws into fresh outputs.
      tick_controller_config
      @args.inputs.http_requests = @http_requests.clone if __answers__(@args.inputs, :http_requests=)
      if @load_status == :ready || @load_status == :main_rb_load_error_shown
        Kernel.global_tick_count += 1
        __install_engine_split__
      end
      # TODO: stb download and replay mouse.
      tick_console
      tick_notification
      tick_download_stb_rb if __answers__(self, :tick_download_stb_rb)
      render_replay_mouse if __answers__(self, :render_replay_mouse)
      state = @args.state
      state.__touched__ = false if state.is_a?(FWX::OpenEntity) && state.respond_to?(:__touched__=)
      @args.tick_before
      tick_remote_hotload_client
      if will_tick
        Kernel.tick_count += 1
        state = @args.state
        if state.is_a?(Hash)
          state[:tick_count] = Kernel.tick_count
        elsif state.is_a?(FWX::OpenEntity) || state.respond_to?(:tick_count=)
          state.tick_count = Kernel.tick_count
        end
        tick_scheduled_callbacks
      end
      tick_capture_timings_before if __answers__(self, :tick_capture_timings_before)
    end

    # The controller configuration screen, where it can show: never on
    # mobile platforms or a Steam Deck, nor before the game's first tick.
    def tick_controller_config
      config = @controller_config
      return false unless config && __answers__(config, :tick)
      return false if __mobile_platform__? || @platform == 'Steam Deck'
      return false if config.disabled || Kernel.tick_count < 0

      drew = config.tick(@args)
      # The resize notice resets the layout already; the screen resets it
      # again only while it shows.
      layout = @args.layout
      layout.reset if drew && @args.events[:resize_occurred] && __answers__(layout, :reset)
      drew
    end

    def tick_usr_engine
      return nil if skip_tick_usr_engine?

      @slowmo_was_invoked = false
      @speedup_was_invoked = false
      $perf_counter_outputs_push_count = 0
      $perf_counter_primitive_is_array = 0
      if @reset_next_tick_flag
        @reset_next_tick_flag = false
        reset(@reset_next_tick_rng_override, seed: @reset_next_tick_seed)
      end
      tick_core
      unless @slowmo_was_invoked
        if @slowmo_factor != 1
          __notify__('Simulation loop has been returned to 60 fps.')
        end
        @slowmo_factor = 1
        @slowmo_factor_debounce = nil
      end
      @speedup_factor = 1 unless @speedup_was_invoked
      nil
    end

    # exit in the game's tick is a quit request as request_quit is: the
    # engine's part of the tick still runs, so what the tick asked for (a
    # screenshot, its sounds, its outputs) is carried out.
    def tick_core
      @is_inside_tick = true
      begin
        $top_level.send(:tick, @args) if __tick_count__ >= 0 && $top_level.respond_to?(:tick, true)
      rescue SystemExit => e
        __system_exit__(e)
      end
      @is_inside_tick = false
    end

    # The developer server's routes answer this tick's requests.
    def tick_api
      @api.tick(@args) if __answers__(@api, :tick)
    end

    def tick_fwx_engine_after
      # TODO: developer API, frame-rate check, render passes, audio,
      # inputs, server start, a11y, timings and layout, each with its issue.
      tick_api
      check_framerate if __answers__(self, :check_framerate)
      check_thermal_state
      outputs = @args.outputs
      outputs.target = nil if outputs.respond_to?(:target=)
      @args.capture_render_target_sizes
      if __answers__(@args, :passes)
        @args.passes << outputs
        # Top-level methods land on Object, so the game's own `tick` must
        # not be mistaken for a pass's.
        passes = @args.passes
        i = 0
        while i < passes.length
          pass = passes[i]
          pass.tick if __answers__(pass, :tick)
          i += 1
        end
      end
      unless @http_requests.empty?
        expired = @http_requests.select do |r|
          r.respond_to?(:ignore_tick_count) && r.ignore_tick_count <= __tick_count__
        end
        @http_requests -= expired
        expired.each { |r| r.reject if r.respond_to?(:reject) }
      end
      # A game may have put another object (a plain Hash) in its place.
      @args.audio = AudioHash.new unless @args.audio.is_a?(AudioHash)
      process_one_time_sounds
      @args.tick_after
      inputs_tick_after if __answers__(self, :inputs_tick_after)
      if __global_tick_count__ == 1 && !@server_started && __answers__(self, :start_server!) &&
         @args.cvars['webserver.enabled']&.value == true
        start_server!(port: @args.cvars['webserver.port'].value, enable_in_prod: false)
      end
      names = __answers__(@args.render_targets, :keys) ? @args.render_targets.keys : []
      @render_targets_to_reset = (@render_targets_to_reset + names).uniq unless names.empty?
      @recording.tick_after if !skip_tick_usr_engine? && __answers__(@recording, :tick_after)
      a11y_tick_fwx_engine_after
      tick_capture_timings_after if __answers__(self, :tick_capture_timings_after)
      if __answers__(@args.layout, :tick_after)
        g = @args.grid
        @args.layout.tick_after(g.x, g.y, g.w, g.h, g.aspect_ratio_w, g.aspect_ratio_h, g.orientation, g.origin_name)
      end
    end

    # Sound.

    # args.audio, which the native pass reads after every tick.
    def audio
      @args.audio
    end

    def queue_sound(path, gain)
      ArgumentChecks.sound_input!(:queue_sound, :path, path)
      ArgumentChecks.numeric_or_nil!(:queue_sound, :gain, gain)
      @sound_queue << { input: path, gain: gain }
      nil
    end

    # The pass's parsed sounds (FWX::Sound, whistle/outputs.rb) join the
    # queue; the pass's list is emptied whatever they hold. One that cannot
    # be played is reported once and dropped: left on the list, it would
    # stop every tick after.
    def dequeue_sounds(pass)
      sounds = pass.sounds
      return nil unless sounds

      begin
        sounds.each do |s|
          next unless s.is_a?(FWX::Sound)

          begin
            queue_sound(s.path, s.gain)
          rescue TypeError, ArgumentError => e
            log_error("#{e.message} The sound was dropped.")
          end
        end
      ensure
        sounds.clear
      end
      nil
    end

    # Every queued one-shot becomes an args.audio entry under a key of its
    # own; each key is a new Symbol, which the interpreter never frees.
    def process_one_time_sounds
      # Every tick, so the passes are walked without a block.
      passes = @args.passes
      i = 0
      while i < passes.length
        dequeue_sounds(passes[i])
        i += 1
      end
      return nil if @sound_queue.empty?

      audio = @args.audio
      @sound_queue.each_with_index do |sound, i|
        key = :"ONE_TIME_SOUND_#{sound.object_id}_#{Time.now.to_f}_#{i}"
        next if audio.key?(key)

        audio[key] = { input: sound[:input], gain: sound[:gain].to_f, playtime: 0.0 }
      end
      @sound_queue.clear
      nil
    end

    def stop_music
      return nil if @stop_music_deprecation_logged

      @stop_music_deprecation_logged = true
      log_warn(Messages.messages_stop_music_is_deprecated)
      nil
    end

    # Before each tick: what the last tick drew is emptied (whistle/outputs.rb).
    # The screen's outputs are among the passes too; they are cleared once.
    def clear_draw_passes
      outputs = @args.outputs
      clear_draw_primitives(outputs)
      passes = @args.passes
      i = 0
      while i < passes.length
        pass = passes[i]
        clear_draw_primitives(pass) unless pass.equal?(outputs)
        i += 1
      end
      passes.clear
      @args.clear_render_targets
      @args.clear_pixel_arrays
    end

    # Scheduled callbacks.

    def schedule_callback(tick_count, &callback)
      entry = @scheduled_callbacks[tick_count]
      if entry.nil?
        @scheduled_callbacks[tick_count] = callback
      else
        entry = [entry] unless entry.is_a?(Array)
        entry << callback
        @scheduled_callbacks[tick_count] = entry
      end
      nil
    end

    def on_tick_count(tick_count, &callback)
      if tick_count <= __tick_count__
        puts "* INFO - ~on_tick_count~ has been ignored.\n" \
             "You invoked ~on_tick_count~ with #{tick_count} which has already passed (Kernel.tick_count: #{__tick_count__}).\n" \
             "** Backtrace\n#{caller.join("\n")}\n"
        return nil
      end
      schedule_callback(tick_count, &callback)
    end

    def tick_scheduled_callbacks
      now = __tick_count__
      entry = @scheduled_callbacks[now]
      unless entry.nil?
        (entry.is_a?(Array) ? entry : [entry]).each do |c|
          if c.arity == 1
            c.call(@args)
          else
            c.call
          end
        end
      end
      @scheduled_callbacks.keys.each { |k| @scheduled_callbacks.delete(k) if k <= now } unless @scheduled_callbacks.empty?
    end

    # Pause.

    def pause!
      @paused = true
    end

    def paused?
      @paused
    end

    def unpause!
      clear_draw_passes
      @paused = false
      @exception_report_failed = false
      running_test = __answers__(@tests, :running?) && @tests.running?
      if !@no_tick && !running_test && __global_tick_count__ != -1 && __answers__(self, :reset_framerate_calculation)
        schedule_callback(__tick_count__ + 30) { reset_framerate_calculation }
      end
      nil
    end

    # The console.

    # Not in a tick that takes a screenshot: the panel would be in it. A
    # recording then drops the keys the console took.
    def tick_console
      took_input = false
      unless take_screenshot
        @console.tick(@args)
        took_input = __answers__(@console, :took_input?) && @console.took_input?
      end
      @recording.console_ticked(took_input) if __answers__(@recording, :console_ticked)
      nil
    end

    def show_console(reason = nil)
      @console.show(reason)
    end

    def hide_console
      @console.hide
    end

    def enable_console
      @console.enable
    end

    def enable_console!
      enable_console
    end

    def disable_console
      disable_reset_via_ctrl_r
      @console.disable
    end

    def disable_console!
      disable_console
    end

    def toast(id, message)
      @console.toast(id, message)
    end

    def enable_reset_via_ctrl_r
      @reset_via_ctrl_r = true
    end

    def disable_reset_via_ctrl_r
      @reset_via_ctrl_r = false
    end

    CONSOLE_ACTIVATION_HELP = "* INFO: Hello World!\n" \
                              "This is the Fenwhistle Console.\n" \
                              "Type \"docs\" and press the ENTER key to read the documentation.\n" \
                              'This notification will not be displayed when you release your game ' \
                              '(it only displays during development).'

    # The console's logo as a button for games on touch screens to draw; a
    # click on it opens the console. None in production or while it shows.
    def console_button_primitive
      return nil if @production || @console.visible?

      grid = @args.grid
      @console_button_primitive ||= { x: grid.right - 55, y: grid.top - 50, w: 50, h: 50, path: 'console-logo.png',
                                      a: 80 }
      button = @console_button_primitive
      mouse = @args.inputs.mouse
      click = mouse.click
      if click && click.x >= button[:x] && click.x <= button[:x] + button[:w] &&
         click.y >= button[:y] && click.y <= button[:y] + button[:h]
        mouse.buttons.left.click = nil
        @console.show
      end
      button
    end

    def print_console_activation_help
      return nil if @no_tick || @production || @console_activation_help_printed

      @console_activation_help_printed = true
      log_info CONSOLE_ACTIVATION_HELP
      nil
    end

    def autocomplete_methods
      names = __custom_object_methods__
      return names unless FWX::Runtime.const_defined?(:Deprecated, false)

      names - FWX::Runtime::Deprecated.instance_methods
    end

    # Closing the console resumes the game.
    def unpause_if_needed
      return unless @paused
      return unless __answers__(@console, :hidden?) && __answers__(@console, :toggled_at)
      return unless @console.hidden? && @console.toggled_at == __global_tick_count__
      return if @__console_hidden_by_reset_at__ == @console.toggled_at

      unpause!
    end

    # Reset, reboot.

    def reset(rng_override = nil, seed: nil, include_sprites: true)
      return nil if __tick_count__ <= 0 && !@paused

      __log__('Engine', LOG_DEBUG, "~reset~ has been invoked (#{__global_tick_count__}).")
      __reset__(rng_override, seed: seed, include_sprites: include_sprites)
      unpause!
    end

    def reset_next_tick(rng_override = nil, seed: nil)
      __log__('Engine', LOG_DEBUG, "~reset_next_tick~ has been invoked (#{__global_tick_count__ - 1}).")
      @reset_next_tick_flag = true
      @reset_next_tick_rng_override = rng_override
      @reset_next_tick_seed = seed
      nil
    end

    # A Hash state is replaced; an entity is emptied and numbered anew, so
    # it looks as the state of a fresh start does.
    def reset_state
      state = @args.state
      if state.is_a?(Hash)
        @args.state = {}
      else
        state.clear! if __answers__(state, :clear!)
        if state.respond_to?(:__attribute_hash__)
          state.__attribute_hash__[:entity_id] = Entity.id!
          state.__attribute_hash__[:entity_keys_by_ref] = {}
        elsif state.respond_to?(:entity_id=)
          state.entity_id = Entity.id!
        end
      end
      $state = @args.state
      nil
    end

    def reboot
      return nil if @production
      return nil if __global_tick_count__ == -1

      @reboot_requested = true
    end

    def __reboot__(mousex, mousey, relative_x, relative_y)
      FWX.on_tick_count(0) do
        grid = @args.grid
        if Grid.respond_to?(:origin_name) && Grid.origin_name == :bottom_left
          grid.origin_bottom_left! if grid.respond_to?(:origin_bottom_left!)
        elsif grid.respond_to?(:origin_center!)
          grid.origin_center!
        end
        mouse_move_relative(mousex, mousey, relative_x, relative_y) if __answers__(self, :mouse_move_relative)
      end
    end

    def inside_tick?
      @is_inside_tick || false
    end

    def last_tick_exception_global_at
      @last_tick_exception_global_at || -1
    end

    # Exceptions.

    def unhandled_exception(e)
      # After a report that failed, the same broken method (a game's own
      # respond_to? that raises, say) fails again every tick: the plain
      # report already said what happened, once, and the game stays paused.
      return nil if @paused && @exception_report_failed

      @last_tick_exception_global_at = __global_tick_count__
      @is_inside_tick = false
      __log__(nil, LOG_INFO, "* INFO - Game state and exception will be written to #{__state_file_name__} and logs/exceptions/current.txt.")
      __log__(nil, LOG_INFO, "  global_tick_count: #{__global_tick_count__}")
      __log__(nil, LOG_INFO, "  tick_count: #{__tick_count__}")
      pretty_print_exception_and_export!(e)
      if @no_tick
        request_quit
      else
        pause!
      end
      nil
    end

    def pretty_print_exception_and_export!(e)
      text = nil
      text = __pretty_print_exception__(e, nil)
      export_error!(text)
      @ffi_misc.request_quit_fatal(text) if @production && @platform == 'iOS'
      export_state!(text)
      @exception_occurred = true
      __show_console_for_exception__(e)
    rescue Exception => inner
      # Once built, the full report is in the log: the plain one would only
      # say it again.
      text ? __report_export_failed__(text, inner) : __report_exception_plainly__(e, inner)
    end

    # The full report `text` was logged, but writing it out (or showing the
    # console) raised `inner`: one line says so, errors/last.txt gets the
    # report, and later exceptions are left unreported as after a plain one.
    def __report_export_failed__(text, inner)
      line = "* The report above could not be written out: it raised #{__plain_exception_text__(inner)}. " \
             'Later exceptions are not reported while the game stays paused.'
      __report_failure__(line, text)
    end

    # The report of `e` when building the full one raised `inner`: class,
    # message and back trace only, read from the exception with case
    # equality rather than is_a? or respond_to?, logged straight through
    # the native log and written to errors/last.txt. Later exceptions are
    # left unreported until the game resumes.
    def __report_exception_plainly__(e, inner)
      text = "* EXCEPTION (plain report: building the full report raised #{__plain_exception_text__(inner)}):\n" \
             "#{__plain_exception_text__(e)}\n#{__plain_backtrace_text__(e)}\n" \
             '* Later exceptions are not reported while the game stays paused.'
      __report_failure__("#{text} (#{Kernel.global_tick_count})", text)
    end

    # Logs `line` straight through the native log, writes `text` to
    # errors/last.txt, and leaves later exceptions unreported while paused.
    def __report_failure__(line, text)
      @exception_report_failed = true
      @exception_occurred = true
      @ffi_misc.log(nil, LOG_LEVEL_ERROR, line.delete("\0"))
      begin
        __ffi_file__.write('errors/last.txt', text)
      rescue Exception
        nil
      end
      nil
    rescue Exception
      nil
    end

    def __plain_exception_text__(e)
      name = Module === e.class ? e.class.name : nil
      "#{String === name ? name : 'Exception'}: #{FWX::ObjectExt.report_message(e)}"
    rescue Exception
      'an exception whose message cannot be read'
    end

    def __plain_backtrace_text__(e)
      trace = e.backtrace
      return '** Backtrace: none' unless Array === trace

      lines = ['** Backtrace:']
      trace.each { |line| lines << "*** #{line}" if String === line }
      lines.join("\n")
    rescue Exception
      '** Backtrace: none'
    end

    def export_error!(text)
      write_file('errors/last.txt', text)
      unless @production
        write_file('errors/readme.txt', Messages.messages_production_errors_readme)
      end
    end

    def export_state!(comments = nil, file_name = nil)
      file_name ||= __state_file_name__
      text = ''
      unless comments.nil?
        text += comments.to_s.split("\n").map { |l| "# #{l.strip}" }.join("\n") + "\n\n"
      end
      text += "Game State:\n#{@args.serialize}"
      # The writer answers false for a path it refuses (one with a `..`
      # segment) or cannot write: that is a failed export, not a file name.
      current_written = write_file_root('logs/exceptions/current.txt', text)
      raise "#{file_name} could not be written" unless write_file_root(file_name, text)

      __log_export_failure__('logs/exceptions/current.txt could not be written', comments) unless current_written
      file_name
    rescue Exception => e
      __log_export_failure__(e, comments)
      nil
    end

    def __log_export_failure__(e, comments)
      __log__(nil, LOG_INFO, "* ERROR:\nExporting the game state failed:\n\nExport exception: #{e}.\n\n" \
                             "Original comments: #{comments || '(none)'}.\n\n" \
                             "If the export exception above looks confusing, you should let Fenwhistle know about this error.\n\n")
    end

    def export!(with_comments = nil, file_name_override = nil)
      export_state!(with_comments, file_name_override)
    end

    # Thermal state.

    def check_thermal_state
      return @current_thermal_state unless __global_tick_count__ % 600 == 0
      return @current_thermal_state if @platform == 'iOS' || @production

      @current_thermal_state = @ffi_misc.get_thermal_state if __answers__(@ffi_misc, :get_thermal_state)
      if @current_thermal_state == :serious || @current_thermal_state == :critical
        __notify__("* IMPORTANT: Thermal state for device is [#{@current_thermal_state}]!")
        unless @thermal_help_logged
          @thermal_help_logged = true
          __log__(nil, LOG_INFO, Messages.messages_check_thermal_state)
        end
      end
      @current_thermal_state
    end

    private

    # __answers__(object, name): whether `object` has its own `name` (the
    # game's top-level methods land on Object, so a game's `tick` must not
    # pass for a subsystem's). Native (host/vm_boot.cpp): the tick asks it
    # dozens of times.

    def __notify__(text)
      # TODO: the notification strip's issue shows these on screen.
      notify!(text) if __answers__(self, :notify!)
    end

    # Both last only while the game keeps asking: the tick chain sets the
    # factor back to 1 after a game tick that did not call them.
    def speedup!(factor)
      factor = [factor.to_i, 1].max
      @speedup_was_invoked = true
      return nil if factor == @speedup_factor

      if factor != 1
        message = "Simulation loop sped up by #{factor}x. ~args.fwx.speedup! #{factor}~"
        __notify__(message)
        __log__(nil, LOG_INFO, message)
      end
      @speedup_factor = factor
      @speedup_factor_global_at = __global_tick_count__
      nil
    end

    def slowmo!(factor, should_notify = true)
      factor = [factor.to_i, 1].max
      @slowmo_was_invoked = true
      return nil if factor == @slowmo_factor

      if factor != 1
        message = "Simulation loop slowed down to #{(60 / factor).to_i} fps. ~args.fwx.slowmo! #{factor}~"
        __notify__(message) if should_notify
        __log__(nil, LOG_INFO, message)
      else
        __log__(nil, LOG_INFO, '~def tick args~ SlowMo factor has been set to normal speed.')
      end
      @slowmo_factor = factor
      @slowmo_factor_debounce = nil
      nil
    end

    alias slowdown! slowmo!

    def __call_game_reset__
      return unless $top_level.respond_to?(:reset, true)

      if $top_level.method(:reset).arity == 0
        $top_level.send(:reset)
      else
        $top_level.send(:reset, @args)
      end
    end

    # The reset resumes the game itself: its hiding of the console is not a
    # developer closing it, so a pause made after the reset stays.
    def __hide_console_for_reset__
      was_visible = __answers__(@console, :visible?) && @console.visible?
      if __answers__(self, :hide_console)
        hide_console
      elsif __answers__(@console, :hide)
        @console.hide
      end
      @__console_hidden_by_reset_at__ = @console.toggled_at if was_visible && __answers__(@console, :toggled_at)
      ids = __answers__(@console, :toast_ids) ? @console.toast_ids : nil
      ids.clear if ids.respond_to?(:clear)
    end

    # Back to the origin the game had after its boot; before a boot the grid
    # still has the one it was made with.
    def __restore_grid_origin__
      grid = @args.grid
      case @grid_origin_on_boot
      when :center
        grid.origin_center!(force: true)
      when :bottom_left
        grid.origin_bottom_left!(force: true)
      end
    end

    def __state_file_name__
      "logs/exceptions/game_state_#{__tick_count__}.txt"
    end

    def __handle_tick_exception__(e)
      if __game_handles_exceptions__
        $top_level.send(:unhandled_exception, @args, e)
      else
        unhandled_exception(e)
      end
    rescue Exception => inner
      # A failing handler must not end the engine: report through ours.
      unhandled_exception(inner)
    end

    # Whether the game has its own unhandled_exception; no when even asking
    # raises, so that the exception itself is reported rather than that.
    def __game_handles_exceptions__
      $top_level.respond_to?(:unhandled_exception, true)
    rescue Exception
      false
    end

    # Open with the reset command (or the error's docs hint) ready.
    def __show_console_for_exception__(e)
      return unless __answers__(@console, :show)

      reason = @is_reloading ? :exception_on_load : :exception
      @console.show(reason)
      command = __exception_docs_command__(e) || "$fwx.reset seed: #{@rng_seed}"
      @console.set_command(command, reason) if __answers__(@console, :set_command)
    end

    # The command after "** docs: " in the exception's own message, to its
    # line's end: never the back trace that the printed report adds after
    # it, nor any later line of the message. nil when there is none.
    def __exception_docs_command__(e)
      message = e.respond_to?(:message) ? e.message.to_s : e.to_s
      at = message.index('** docs: ')
      return nil unless at

      # A line's worth of what follows, never a copy of a huge message's rest.
      docs = message.byteslice(at + 9, FWX::ObjectExt::REPORT_MESSAGE_LIMIT)
      command = docs.split("\n", 2)[0].strip
      command.empty? ? nil : command
    end

    # Both counts start over at -1 (a boot, or a fixed main file about to
    # load): the ticks the reload bookkeeping and the reset guard noted move
    # with the global count, so none is compared with a tick of the old one.
    def __restart_tick_counts__
      shift = __global_tick_count__ + 1
      Kernel.tick_count = -1
      Kernel.global_tick_count = -1
      __rebase_reload_ticks__(shift)
      __restart_hotload_pace__(shift)
      @__reset_global_tick__ -= shift if @__reset_global_tick__
      nil
    end

    def __boot_game__
      # Before the game's boot, so its own first lines follow the greeting.
      print_console_activation_help
      __restart_tick_counts__
      if Object.const_defined?(:Grid) && Grid.respond_to?(:letterbox=)
        Grid.letterbox = @args.cvars['game_metadata.hd_letterbox'].value
      end
      # When the game booted, beside the source backups (the developer server serves both).
      write_file_root("#{FWX::Backup.backup_directory}/boot.txt", Time.now.to_i.to_s)
      @load_status = :ready
      $top_level.send(:boot, @args) if $top_level.respond_to?(:boot, true)
      @grid_origin_on_boot = @args.grid.origin_name
      __settle_state_after_boot__
      @args.state.tick_count = -1 unless @args.state.is_a?(Hash)
      @args.state[:tick_count] = -1 if @args.state.is_a?(Hash)
      __set_last_active_input__
    end

    def __settle_state_after_boot__
      state = @args.state
      if state.is_a?(FWX::OpenEntity)
        @__state_assigned_to_hash_on_boot__ = false
      elsif state.is_a?(Hash) || state.nil? || state == false
        was_hash = state.is_a?(Hash)
        @args.state = {} unless was_hash
        @__state_assigned_to_hash_on_boot__ = true
        $disable_array_primitives = true
        @args.temp_state = {}
        disable_nil_punning!
        __log__(nil, LOG_INFO, was_hash ? STATE_HASH_INFO : __nil_state_migration_message__)
      else
        @__state_assigned_to_hash_on_boot__ = false
        @args.state = FWX::OpenEntity.new
        @args.temp_state = FWX::OpenEntity.new
        __log__(nil, LOG_INFO, __invalid_state_type_message__)
      end
      $state = @args.state
    end

    def __set_last_active_input__
      inputs = @args.inputs
      return unless inputs.respond_to?(:last_active=)

      inputs.last_active = if inputs.respond_to?(:touch_enabled) && inputs.touch_enabled
                             :mouse
                           elsif platform?(:steamdeck)
                             :controller
                           else
                             :keyboard
                           end
      inputs.last_active_at = 0 if inputs.respond_to?(:last_active_at=)
      if __mobile_platform__? && inputs.respond_to?(:mouse) && inputs.mouse.respond_to?(:x=)
        inputs.mouse.x = -1000
        inputs.mouse.y = -1000
      end
    end
  end
end

# The HTTP client: $fwx.http_get and its siblings start a request through
# FFI::Misc and return its progress Hash at once (nil when it could not
# start); HTTPCallbacks fills in the Hash's headers and body as the native
# side delivers them, tick by tick.
module FWX
  class Runtime
    # The callbacks object of every request the runtime starts.
    class HTTPCallbacks
      attr_accessor :state

      def ready(newstate)
        @state = newstate
        return nil if newstate.nil?

        newstate[:cancel] = false
        newstate[:response_headers] = {}
        newstate[:response_data] = String.new
        newstate
      end

      def http_response_header(key, value)
        @state[:response_headers][key] = value
        !@state[:cancel]
      end

      def http_response_data(newdata)
        @state[:response_data] << newdata
        !@state[:cancel]
      end

      # The Hash keeps what it got; only the link to it goes. A body past
      # http.max_body_bytes (the native marks it `response_too_large`) is
      # let go: the request failed.
      def http_done
        @state[:response_data] = String.new if @state && @state[:response_too_large]
        @state = nil
      end
    end

    def http_get(url, extra_headers = nil)
      callbacks = HTTPCallbacks.new
      callbacks.ready(@ffi_misc.http_get(callbacks, url, extra_headers))
    end

    def http_head(url, extra_headers = nil)
      callbacks = HTTPCallbacks.new
      callbacks.ready(@ffi_misc.http_head(callbacks, url, extra_headers))
    end

    # form_fields: a Hash whose keys and values are sent as text, in its
    # order; nil starts nothing.
    def http_post(url, form_fields = nil, extra_headers = nil)
      fields = nil
      if form_fields
        fields = []
        form_fields.each do |key, value|
          fields << key.to_s
          fields << value.to_s
        end
      end
      callbacks = HTTPCallbacks.new
      callbacks.ready(@ffi_misc.http_post(callbacks, url, extra_headers, fields))
    end

    def http_post_body(url, body, extra_headers = nil)
      callbacks = HTTPCallbacks.new
      callbacks.ready(@ffi_misc.http_post_body(callbacks, url, extra_headers, body))
    end

    def http_put(url, fname, extra_headers = nil)
      callbacks = HTTPCallbacks.new
      callbacks.ready(@ffi_misc.http_put(callbacks, url, extra_headers, fname))
    end
  end
end

# Remote hot load: once the game is ready the runtime makes the client's
# wrapper (started only when the marker was read) and ticks it before the
# game's tick.
module FWX
  class Runtime
    def tick_remote_hotload_client
      return nil unless @load_status == :ready

      unless @remote_hotload_client_wrapper
        @remote_hotload_client_wrapper = RemoteHotloadClientWrapper.new(self)
        @remote_hotload_client_wrapper.start if @remote_hotload_enabled
        $remote_hotload_client = @remote_hotload_client_wrapper
      end
      return nil unless @remote_hotload_enabled

      @remote_hotload_client_wrapper.tick
      notify_extended!(message: 'Remote hotload enabled.', env: :prod) if __global_tick_count__ == 60
      nil
    end
  end
end

# Module-level calls reach the runtime: a method the runtime (or its class)
# answers is forwarded, and defined on FWX at its first use.
module FWX
  def self.reset(*args, **kw)
    $fwx.reset(*args, **kw)
  end

  def self.unhandled_exception(e)
    $fwx.unhandled_exception(e)
  end

  def self.method_missing(name, *args, **kw, &block)
    target = if $fwx && $fwx.respond_to?(name)
               :instance
             elsif $fwx && $fwx.class.respond_to?(name)
               :class
             end
    return super if target.nil?

    if target == :instance
      define_singleton_method(name) { |*a, **k, &b| $fwx.send(name, *a, **k, &b) }
    else
      define_singleton_method(name) { |*a, **k, &b| $fwx.class.send(name, *a, **k, &b) }
    end
    send(name, *args, **kw, &block)
  end

  def self.respond_to_missing?(name, include_private = false)
    ($fwx && ($fwx.respond_to?(name) || $fwx.class.respond_to?(name))) || super
  end
end
