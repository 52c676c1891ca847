# The iOS wizard ($wizards.ios.start(env: ...)): packages the game for a
# connected device (:dev, :hotload), the simulator (:sim), a test package
# (:test) or the App Store (:prod). Every step is a method of its own, run
# in order by execute_steps; a step that cannot go on raises a
# WizardException whose lines the console shows. Every outside tool starts
# from an argument vector, never a shell: names and paths from the metadata
# stay single arguments whatever blanks or quotes they hold.
class IOSWizard < Wizard
  ENVS = %i[dev hotload sim test prod].freeze
  METADATA_FILE = 'metadata/ios_metadata.txt'
  # The staging folder, below the base directory.
  TMP_DIR = 'tmp/ios'
  # The engine's iOS runtime beside the executable, one folder per SDK: the
  # app's executable (RUNTIME_EXECUTABLE) and its native libraries.
  RUNTIME_DIRS = { device: 'ios/iphoneos', simulator: 'ios/iphonesimulator' }.freeze
  RUNTIME_EXECUTABLE = 'fenwhistle'
  # The game's folders go into this folder of the app.
  STAGED_GAME_DIR = 'game'
  # Folders of the game directory that are the developer's, not the game's.
  UNSTAGED_FOLDERS = %w[tmp logs builds].freeze
  PROFILES_DIR = 'Library/MobileDevice/Provisioning Profiles'
  SIMULATOR_NAME = 'Fenwhistle iPhone'
  MINIMUM_OS_VERSION = '12.0'
  HOTLOAD_MARKER = 'metadata/fenwhistle_remote_hotload'

  METADATA_TEMPLATE = <<~TEXT
    # The iOS wizard ($wizards.ios.start) reads this file. Remove the # in
    # front of each line below and give your own values.
    #
    # teamid: the ten-character Team ID of your Apple developer account.
    #teamid=ABCDE12345
    # appname: the name of the app on the device (blanks are fine).
    #appname=My Game
    # appid: the app's bundle identifier, registered for your team.
    #appid=com.example.mygame
    # devcert: your development signing certificate, as
    # "security find-identity -v -p codesigning" lists it.
    #devcert=Apple Development: Your Name (ABCDE12345)
    # prodcert: your distribution signing certificate.
    #prodcert=Apple Distribution: Your Name (ABCDE12345)
    # version (optional): the app's version; start's version: wins.
    #version=1.0
  TEXT

  attr_reader :env, :last_result

  def display_name
    'iOS Wizard'
  end

  def help
    "* INFO: iOS Wizard\n" \
      "Packages your game for iOS: a connected device, the simulator or the App Store.\n" \
      "#{__env_forms__}" \
      "The wizard reads =#{METADATA_FILE}= (teamid, appname, appid, devcert, prodcert, version)\n" \
      "and writes a template of it when it is missing. It needs Xcode, Homebrew and your signing\n" \
      "certificates; device builds also need ideviceinstaller (brew install ideviceinstaller).\n" \
      "A :test build is a development-signed package that is not installed anywhere.\n"
  end

  def __env_forms__
    "#+begin_src ruby\n" \
      "  $wizards.ios.start env: :dev        # install on a connected device\n" \
      "  $wizards.ios.start env: :hotload    # the same, with remote hot load\n" \
      "  $wizards.ios.start env: :sim        # run in the simulator\n" \
      "  $wizards.ios.start env: :test       # a test build\n" \
      "  $wizards.ios.start env: :prod, version: \"1.0\"   # a package for the App Store\n" \
      "#+end_src\n"
  end

  def reset
    @steps_status = {}
    @last_executed_steps = []
    @env = nil
    @version = nil
    @uninstall = nil
    @last_result = nil
    nil
  end

  def restart
    env = @env
    version = @version
    uninstall = @uninstall
    reset
    return start(env: env, version: version, uninstall: uninstall) if env

    puts help
    nil
  end

  # Checks the environment and runs the steps 30 ticks later (so the
  # console shows the command first); their answer is `last_result`.
  def start(env: nil, version: nil, uninstall: nil)
    unless ENVS.include?(env)
      process_wizard_exception(
        WizardException.new('* ERROR: ~$wizards.ios.start~ needs one of the following forms:',
                            *__env_forms__.lines.map(&:chomp))
      )
      return :exception
    end

    @env = env
    @version = version || (env == :dev ? '1.0' : nil)
    @uninstall = uninstall
    # Every run builds afresh: a step that succeeded before runs again.
    @steps_status = {}
    @last_result = nil
    run = -> { @last_result = execute_steps(steps) }
    if $fwx.respond_to?(:schedule_callback)
      $fwx.schedule_callback(Kernel.tick_count + 30) { run.call }
      puts "* INFO: The iOS Wizard starts in 30 ticks (env: :#{env})."
    else
      run.call
    end
    nil
  end

  def steps
    checks = case @env
             when :dev, :hotload then %i[check_for_device check_for_dev_profile]
             when :test then %i[check_for_dev_profile]
             when :sim then %i[check_for_simulator]
             else %i[check_for_distribution_profile determine_app_version]
             end
    last = case @env
           when :dev, :hotload then :deploy_to_device
           when :sim then :deploy_to_simulator
           when :test then :print_test_package_instructions
           else :print_upload_instructions
           end
    [:check_prerequisites, *checks,
     :determine_team_identifier, :determine_app_name, :determine_app_id,
     @env == :prod ? :determine_prodcert : :determine_devcert,
     :clear_tmp_directory, :stage_app, :write_info_plist, :write_entitlements_plist,
     :compile_icons, :create_payload_directory, :code_sign_payload, :create_ipa, last]
  end

  # Steps.

  # Xcode, Homebrew and at least one signing certificate; everything that
  # is missing is listed at once.
  def check_prerequisites
    missing = []
    xcode = __run__(%w[xcodebuild -version])
    unless __ok__(xcode)
      missing << '** Xcode was not found (=xcodebuild -version= did not run).'
      missing << 'Install Xcode from the App Store, open it once, then run =xcode-select --install=.'
    end
    unless __ok__(__run__(%w[brew --version]))
      missing << '** Homebrew was not found (=brew --version= did not run).'
      missing << 'Install it from https://brew.sh, then run =brew install ideviceinstaller=.'
    end
    if __signing_identities__.empty?
      missing << '** No code signing certificate was found (=security find-identity -v -p codesigning=).'
      missing << 'Add your Apple Development and Apple Distribution certificates in Xcode (Settings, Accounts).'
    end
    unless missing.empty?
      raise WizardException.new('* ERROR: The iOS Wizard cannot package your game: what it needs is missing.',
                                *missing,
                                "Run ~$wizards.ios.start env: :#{@env}~ again once it is installed.")
    end

    :success
  end

  def check_for_device
    result = __run__(%w[idevice_id -l])
    if result.nil?
      raise WizardException.new('* ERROR: =idevice_id= was not found.',
                                'Install it with =brew install ideviceinstaller= (it brings libimobiledevice).')
    end

    @device_id = result[:output].to_s.split("\n").map(&:strip).reject(&:empty?).first if result[:status] == 0
    unless @device_id
      raise WizardException.new('* ERROR: No iOS device is connected.',
                                'Connect your device with a cable, unlock it and trust this computer, then run the wizard again.')
    end

    puts "* INFO: Using the device =#{@device_id}=."
    :success
  end

  def check_for_dev_profile
    @profile = __find_profile__(development: true)
    :success
  end

  def check_for_distribution_profile
    @profile = __find_profile__(development: false)
    :success
  end

  # The first booted iOS simulator, else the first available iPhone; one is
  # created when there is none.
  def check_for_simulator
    devices = __json_of__(%w[xcrun simctl list devices available --json], 'Listing the simulators')['devices']
    candidates = []
    (devices.is_a?(Hash) ? devices : {}).each do |runtime, list|
      next unless runtime.to_s.include?('iOS') && list.is_a?(Array)

      list.each { |d| candidates << d if d.is_a?(Hash) && d['udid'] && d['isAvailable'] != false }
    end
    chosen = candidates.find { |d| d['state'] == 'Booted' } ||
             candidates.find { |d| d['name'].to_s.start_with?('iPhone') || d['name'] == SIMULATOR_NAME } ||
             candidates.first
    if chosen
      @simulator_id = chosen['udid']
      @simulator_booted = chosen['state'] == 'Booted'
      puts "* INFO: Using the simulator =#{chosen['name']}= (#{@simulator_id})."
    else
      @simulator_id = __create_simulator__
      @simulator_booted = false
    end
    :success
  end

  def determine_app_version
    @version ||= ios_metadata[:version]
    if @version.to_s.empty?
      raise WizardException.new('* ERROR: An App Store package needs the version of your app.',
                                "Give it to start: ~$wizards.ios.start env: :prod, version: \"1.0\"~,",
                                "or as =version=1.0= in =#{METADATA_FILE}=.")
    end

    :success
  end

  def determine_team_identifier
    @teamid = __required_metadata__(:teamid)
    unless @teamid.length == 10 && @teamid.each_char.all? { |c| ('A'..'Z').include?(c) || ('0'..'9').include?(c) }
      raise WizardException.new("* ERROR: =teamid=#{@teamid}= in =#{METADATA_FILE}= is not a Team ID.",
                                'A Team ID is ten capital letters and digits; find it on your Apple developer account page.')
    end

    :success
  end

  def determine_app_name
    @app_name = __required_metadata__(:appname)
    if @app_name.include?('/') || @app_name.start_with?('.')
      raise WizardException.new("* ERROR: =appname=#{@app_name}= in =#{METADATA_FILE}= cannot be a file name.",
                                'The app name names the app folder: it may not hold a slash or begin with a dot.')
    end

    :success
  end

  def determine_app_id
    @app_id = __required_metadata__(:appid)
    allowed = ('a'..'z').to_a + ('A'..'Z').to_a + ('0'..'9').to_a + ['.', '-']
    unless @app_id.each_char.all? { |c| allowed.include?(c) } && !@app_id.start_with?('.')
      raise WizardException.new("* ERROR: =appid=#{@app_id}= in =#{METADATA_FILE}= is not a bundle identifier.",
                                'A bundle identifier holds letters, digits, dots and hyphens, for example com.example.mygame.')
    end

    :success
  end

  def determine_devcert
    @certificate = __certificate__(:devcert)
    :success
  end

  def determine_prodcert
    @certificate = __certificate__(:prodcert)
    :success
  end

  def clear_tmp_directory
    __run_or_raise__(['rm', '-rf', '--', __tmp_path__], 'Emptying the staging folder')
    __run_or_raise__(['mkdir', '-p', '--', __tmp_path__], 'Making the staging folder')
    :success
  end

  # The engine's iOS runtime, then the game's folders into the app's game
  # folder.
  def stage_app
    runtime = "#{__base_path__}/#{RUNTIME_DIRS[__simulator__? ? :simulator : :device]}"
    unless __file__?("#{runtime}/#{RUNTIME_EXECUTABLE}")
      raise WizardException.new("* ERROR: The engine's iOS runtime was not found at =#{runtime}=.",
                                "The app is staged from that folder (its executable =#{RUNTIME_EXECUTABLE}= and " \
                                'its native libraries), which this build of the engine does not include.')
    end

    app = __app_path__
    __run_or_raise__(['mkdir', '-p', '--', "#{app}/#{STAGED_GAME_DIR}"], 'Making the app folder')
    __run_or_raise__(['cp', '-R', "#{runtime}/.", "#{app}/"], "Staging the iOS runtime")
    __game_folders__.each do |folder|
      __run_or_raise__(['cp', '-R', "#{__game_path__}/#{folder}", "#{app}/#{STAGED_GAME_DIR}/"],
                       "Staging the game's folder #{folder}")
    end
    puts "* INFO: Staged =#{app}=."
    :success
  end

  def write_info_plist
    __write_tmp__("#{@app_name}.app/Info.plist", info_plist_text)
    :success
  end

  def write_entitlements_plist
    __write_tmp__('Entitlements.plist', entitlements_plist_text)
    __run_or_raise__(['plutil', '-convert', 'xml1', __entitlements_path__], 'Converting Entitlements.plist')
    :success
  end

  # An asset catalog holding the game's icon, compiled into the app.
  def compile_icons
    icon = get_metadata[:icon].to_s
    icon_path = "#{__game_path__}/#{icon}"
    unless __file__?(icon_path)
      raise WizardException.new("* ERROR: The icon =#{icon}= of your game was not found.",
                                "Put a 1024x1024 PNG there, or name yours as =icon=...= in =#{metadata_file_path}=.")
    end

    set = 'Assets.xcassets/AppIcon.appiconset'
    __write_tmp__('Assets.xcassets/Contents.json', "{ \"info\" : { \"author\" : \"xcode\", \"version\" : 1 } }\n")
    __write_tmp__("#{set}/Contents.json",
                  "{\n  \"images\" : [ { \"filename\" : \"icon.png\", \"idiom\" : \"universal\", " \
                  "\"platform\" : \"ios\", \"size\" : \"1024x1024\" } ],\n" \
                  "  \"info\" : { \"author\" : \"xcode\", \"version\" : 1 }\n}\n")
    __run_or_raise__(['cp', '--', icon_path, "#{__tmp_path__}/#{set}/icon.png"], 'Copying the icon')
    __run_or_raise__(['xcrun', 'actool', "#{__tmp_path__}/Assets.xcassets",
                      '--compile', __app_path__,
                      '--platform', __sdk__,
                      '--minimum-deployment-target', MINIMUM_OS_VERSION,
                      '--app-icon', 'AppIcon',
                      '--output-partial-info-plist', "#{__tmp_path__}/assetcatalog_generated_info.plist",
                      '--errors', '--warnings'], 'Compiling the icons')
    :success
  end

  # ipa_root/Payload with a copy of the app; a device build carries its
  # provisioning profile, a hot-load build (and a simulator build, which
  # hot loads from this machine) the marker naming the server.
  def create_payload_directory
    app = __app_path__
    unless __simulator__?
      __run_or_raise__(['cp', '--', @profile[:path], "#{app}/embedded.mobileprovision"],
                       'Copying the provisioning profile')
    end
    address = __hotload_address__
    if address
      __write_tmp__("#{@app_name}.app/#{STAGED_GAME_DIR}/#{HOTLOAD_MARKER}", address)
      puts "* INFO: Remote hot load will connect to #{address}."
    end
    __run_or_raise__(['rm', '-rf', '--', __ipa_root__], 'Emptying ipa_root')
    __run_or_raise__(['mkdir', '-p', '--', __payload_path__], 'Making the payload folder')
    __run_or_raise__(['cp', '-R', app, "#{__payload_path__}/"], 'Copying the app into the payload')
    :success
  end

  # The native libraries first, then the app with its executable.
  def code_sign_payload
    app = "#{__payload_path__}/#{@app_name}.app"
    listed = __run_or_raise__(['find', app, '-type', 'f', '(', '-name', '*.dylib', '-o', '-name', '*.so', ')',
                               '-print0'], 'Listing the native libraries')
    listed.split("\0").reject(&:empty?).sort.each do |library|
      __run_or_raise__(['codesign', '--force', '--timestamp=none', '--sign', @certificate, library],
                       "Signing #{library}")
    end
    __run_or_raise__(['codesign', '--force', '--timestamp=none', '--sign', @certificate,
                      '--entitlements', __entitlements_path__, app], "Signing #{@app_name}.app")
    :success
  end

  def create_ipa
    __run_or_raise__(['rm', '-f', '--', __ipa_path__], 'Removing the previous package')
    __run_or_raise__(['zip', '-q', '-r', '-y', __ipa_path__, 'Payload'], 'Zipping the payload', __ipa_root__)
    puts "* INFO: Packaged =#{__ipa_path__}=."
    :success
  end

  def deploy_to_device
    if @uninstall
      __run__(['ideviceinstaller', '-u', @device_id, '-U', @app_id])
    end
    __run_or_raise__(['ideviceinstaller', '-u', @device_id, '-i', __ipa_path__], 'Installing on the device')
    puts "* INFO: #{@app_name} has been installed on the device #{@device_id}."
    :success
  end

  def deploy_to_simulator
    __run_or_raise__(['xcrun', 'simctl', 'boot', @simulator_id], 'Starting the simulator') unless @simulator_booted
    __run__(['xcrun', 'simctl', 'uninstall', @simulator_id, @app_id]) if @uninstall
    __run_or_raise__(['xcrun', 'simctl', 'install', @simulator_id, "#{__payload_path__}/#{@app_name}.app"],
                     'Installing in the simulator')
    __run_or_raise__(['xcrun', 'simctl', 'launch', @simulator_id, @app_id], 'Launching in the simulator')
    puts "* INFO: #{@app_name} is running in the simulator."
    :success
  end

  def print_test_package_instructions
    puts "* INFO: Your test package is =#{__ipa_path__}=.\n" \
         "Install it on a registered device with =ideviceinstaller -i= and the package's path."
    :success
  end

  def print_upload_instructions
    puts "* INFO: Your App Store package (version #{@version}) is =#{__ipa_path__}=.\n" \
         "Upload it with the Transporter app, or with =xcrun altool --upload-app --type ios --file= and the " \
         "package's path (with your App Store Connect credentials)."
    :success
  end

  # Texts.

  def ios_metadata
    text = begin
      $fwx.read_file(METADATA_FILE)
    rescue Exception
      nil
    end
    if text.nil?
      $fwx.write_file(METADATA_FILE, METADATA_TEMPLATE)
      raise WizardException.new("* ERROR: =#{METADATA_FILE}= was missing; a template has been written there.",
                                'Fill in teamid, appname, appid, devcert and prodcert, then run the wizard again.')
    end

    __parse_key_values__(text)
  end

  def info_plist_text
    version = __app_version__
    orientations = __orientations__.map { |o| "    <string>#{o}</string>\n" }.join
    __plist__(
      "  <key>CFBundleDevelopmentRegion</key>\n  <string>en</string>\n" \
      "  <key>CFBundleDisplayName</key>\n  <string>#{__xml__(@app_name)}</string>\n" \
      "  <key>CFBundleExecutable</key>\n  <string>#{RUNTIME_EXECUTABLE}</string>\n" \
      "  <key>CFBundleIdentifier</key>\n  <string>#{__xml__(@app_id)}</string>\n" \
      "  <key>CFBundleInfoDictionaryVersion</key>\n  <string>6.0</string>\n" \
      "  <key>CFBundleName</key>\n  <string>#{__xml__(@app_name)}</string>\n" \
      "  <key>CFBundlePackageType</key>\n  <string>APPL</string>\n" \
      "  <key>CFBundleShortVersionString</key>\n  <string>#{__xml__(version)}</string>\n" \
      "  <key>CFBundleSupportedPlatforms</key>\n  <array>\n" \
      "    <string>#{__simulator__? ? 'iPhoneSimulator' : 'iPhoneOS'}</string>\n  </array>\n" \
      "  <key>CFBundleVersion</key>\n  <string>#{__xml__(version)}</string>\n" \
      "  <key>CFBundleIcons</key>\n  <dict>\n    <key>CFBundlePrimaryIcon</key>\n    <dict>\n" \
      "      <key>CFBundleIconName</key>\n      <string>AppIcon</string>\n    </dict>\n  </dict>\n" \
      "  <key>LSRequiresIPhoneOS</key>\n  <true/>\n" \
      "  <key>MinimumOSVersion</key>\n  <string>#{MINIMUM_OS_VERSION}</string>\n" \
      "  <key>UIDeviceFamily</key>\n  <array>\n    <integer>1</integer>\n    <integer>2</integer>\n  </array>\n" \
      "  <key>UILaunchScreen</key>\n  <dict/>\n" \
      "  <key>UIRequiresFullScreen</key>\n  <true/>\n" \
      "  <key>UIStatusBarHidden</key>\n  <true/>\n" \
      "  <key>UISupportedInterfaceOrientations</key>\n  <array>\n#{orientations}  </array>\n" \
      "  <key>UISupportedInterfaceOrientations~ipad</key>\n  <array>\n#{orientations}  </array>\n"
    )
  end

  def entitlements_plist_text
    __plist__(
      "  <key>application-identifier</key>\n  <string>#{__xml__("#{@teamid}.#{@app_id}")}</string>\n" \
      "  <key>com.apple.developer.team-identifier</key>\n  <string>#{__xml__(@teamid)}</string>\n" \
      "  <key>get-task-allow</key>\n  <#{@env != :prod}/>\n"
    )
  end

  # Paths.

  def __base_path__
    base = $fwx.get_base_dir.to_s
    base = '.' if base.empty?
    base.chomp('/')
  end

  def __game_path__
    dir = $fwx.get_game_dir.to_s.chomp('/')
    return dir if dir.start_with?('/')

    dir = dir[2..-1] if dir.start_with?('./')
    dir.empty? || dir == '.' ? __base_path__ : "#{__base_path__}/#{dir}"
  end

  def __tmp_path__
    "#{__base_path__}/#{TMP_DIR}"
  end

  def __app_path__
    "#{__tmp_path__}/#{@app_name}.app"
  end

  def __entitlements_path__
    "#{__tmp_path__}/Entitlements.plist"
  end

  def __ipa_root__
    "#{__tmp_path__}/ipa_root"
  end

  def __payload_path__
    "#{__ipa_root__}/Payload"
  end

  def __ipa_path__
    "#{__tmp_path__}/#{@app_name}.ipa"
  end

  def __simulator__?
    @env == :sim
  end

  def __sdk__
    __simulator__? ? 'iphonesimulator' : 'iphoneos'
  end

  # Helpers.

  # Runs a tool from its argument vector (in `dir` when given) and logs its
  # output; answers {status:, output:} or nil when it cannot start.
  def __run__(argv, dir = nil)
    puts "* INFO: Running #{argv.map { |a| __shown__(a) }.join(' ')}"
    result = dir ? FFI::Misc.new.spawn_and_wait(argv, dir) : FFI::Misc.new.spawn_and_wait(argv)
    if result.nil?
      puts "* INFO: =#{argv[0]}= could not be started."
    else
      output = result[:output].to_s
      puts output unless output.empty?
    end
    result
  end

  def __ok__(result)
    !result.nil? && result[:status] == 0
  end

  # The tool's output; a WizardException naming `what` when the tool cannot
  # start or fails.
  def __run_or_raise__(argv, what, dir = nil)
    result = __run__(argv, dir)
    return result[:output].to_s if __ok__(result)

    how = result.nil? ? "=#{argv[0]}= could not be started" : "=#{argv[0]}= exited with status #{result[:status]}"
    output = result.nil? ? [] : result[:output].to_s.split("\n").last(10)
    raise WizardException.new("* ERROR: #{what} failed: #{how}.", *output)
  end

  # An argument as the log shows it: quoted when it holds blanks or quotes.
  def __shown__(arg)
    arg.empty? || arg.include?(' ') || arg.include?('"') || arg.include?("'") ? arg.inspect : arg
  end

  def __file__?(path)
    __ok__(FFI::Misc.new.spawn_and_wait(['test', '-f', path]))
  end

  def __json_of__(argv, what)
    parsed = $fwx.parse_json(__run_or_raise__(argv, what))
    raise WizardException.new("* ERROR: #{what} failed: its answer is not JSON.") unless parsed.is_a?(Hash)

    parsed
  end

  # The names of the valid code signing identities in the keychains.
  def __signing_identities__
    result = __run__(%w[security find-identity -v -p codesigning])
    return [] unless __ok__(result)

    result[:output].to_s.split("\n").map do |line|
      first = line.index('"')
      last = line.rindex('"')
      first && last && last > first ? line[(first + 1)...last] : nil
    end.compact
  end

  def __required_metadata__(key)
    value = ios_metadata[key].to_s
    if value.empty?
      raise WizardException.new("* ERROR: =#{key}= is not set in =#{METADATA_FILE}=.",
                                "Remove the # in front of =#{key}== and give your value, then run the wizard again.")
    end

    value
  end

  def __certificate__(key)
    name = __required_metadata__(key)
    identities = __signing_identities__
    unless identities.include?(name)
      raise WizardException.new("* ERROR: The certificate =#{name}= (#{key} in =#{METADATA_FILE}=) is not in your keychain.",
                                'These signing certificates were found:',
                                *(identities.empty? ? ['(none)'] : identities.map { |i| "- #{i}" }))
    end

    name
  end

  # The provisioning profiles of this Mac (decoded with security cms):
  # the development ones allow debugging (get-task-allow), the
  # distribution ones do not. One for this app's id wins over a wildcard.
  def __find_profile__(development:)
    teamid = __required_metadata__(:teamid)
    appid = __required_metadata__(:appid)
    home = $fwx.getenv('HOME').to_s
    dir = "#{home}/#{PROFILES_DIR}"
    listed = __run__(['find', dir, '-maxdepth', '1', '-type', 'f', '-name', '*.mobileprovision', '-print0'])
    paths = __ok__(listed) ? listed[:output].to_s.split("\0").reject(&:empty?).sort : []
    profiles = paths.map do |path|
      decoded = __run__(['security', 'cms', '-D', '-i', path])
      next nil unless __ok__(decoded)

      xml = decoded[:output].to_s
      { path: path, name: __plist_string__(xml, 'Name'),
        app_identifier: __plist_string__(xml, 'application-identifier'),
        get_task_allow: __plist_bool__(xml, 'get-task-allow') }
    end.compact
    kind = development ? profiles.select { |p| p[:get_task_allow] } : profiles.reject { |p| p[:get_task_allow] }
    chosen = kind.find { |p| p[:app_identifier] == "#{teamid}.#{appid}" } ||
             kind.find { |p| p[:app_identifier] == "#{teamid}.*" }
    unless chosen
      label = development ? 'development' : 'distribution'
      raise WizardException.new("* ERROR: No #{label} provisioning profile for =#{teamid}.#{appid}= was found.",
                                "The wizard looks in =#{dir}=; these profiles are there:",
                                *(profiles.empty? ? ['(none)'] : profiles.map { |p| "- #{p[:name]} (#{p[:app_identifier]})" }),
                                "Make one for the app id on your Apple developer account and download it in Xcode.")
    end

    puts "* INFO: Using the provisioning profile =#{chosen[:name]}= (#{chosen[:path]})."
    chosen
  end

  # The text of the <string> element after <key>key</key> in a plist.
  def __plist_string__(xml, key)
    at = xml.index("<key>#{key}</key>")
    return nil unless at

    open = xml.index('<string>', at)
    close = open && xml.index('</string>', open)
    return nil unless close

    __unxml__(xml[(open + 8)...close])
  end

  def __plist_bool__(xml, key)
    at = xml.index("<key>#{key}</key>")
    return false unless at

    rest = xml[(at + key.length + 11)..-1].to_s.lstrip
    rest.start_with?('<true/>')
  end

  def __create_simulator__
    runtimes = __json_of__(%w[xcrun simctl list runtimes available --json], 'Listing the simulator runtimes')['runtimes']
    ios = (runtimes.is_a?(Array) ? runtimes : []).select do |r|
      r.is_a?(Hash) && (r['platform'] == 'iOS' || r['identifier'].to_s.include?('iOS'))
    end
    runtime = ios.last
    type = runtime && (runtime['supportedDeviceTypes'] || []).reverse.find { |t| t['productFamily'] == 'iPhone' }
    unless type
      raise WizardException.new('* ERROR: No iOS simulator is installed, and none can be made.',
                                'Install an iOS simulator runtime in Xcode (Settings, Platforms), then run the wizard again.')
    end

    udid = __run_or_raise__(['xcrun', 'simctl', 'create', SIMULATOR_NAME, type['identifier'], runtime['identifier']],
                            'Making a simulator').strip
    puts "* INFO: Made the simulator =#{SIMULATOR_NAME}= (#{udid})."
    udid
  end

  # The game directory's folders to stage, sorted.
  def __game_folders__
    listed = __run_or_raise__(['find', __game_path__, '-mindepth', '1', '-maxdepth', '1', '-type', 'd', '-print0'],
                              "Listing the game's folders")
    listed.split("\0").map { |path| path.split('/').last.to_s }.reject do |name|
      name.empty? || name.start_with?('.') || UNSTAGED_FOLDERS.include?(name)
    end.sort
  end

  def __hotload_address__
    return 'localhost' if __simulator__?
    return nil unless @env == :hotload

    address = $fwx.ffi_misc.get_local_ip_address
    if address.nil? || address.to_s.strip.empty?
      raise WizardException.new('* ERROR: This computer has no network address for remote hot load.',
                                'Connect it to the network your device is on, then run the wizard again.')
    end

    address.to_s.strip
  end

  def __app_version__
    version = @version || ios_metadata[:version]
    version = get_metadata[:version] if version.to_s.empty?
    version.to_s.empty? ? '1.0' : version.to_s
  end

  # The game's orientations (orientation_ios over orientation), the first
  # one first.
  def __orientations__
    metadata = get_metadata
    value = metadata[:orientation_ios].to_s
    value = metadata[:orientation].to_s if value.empty?
    value = 'landscape' if value.empty?
    names = []
    value.split(',').each do |o|
      case o.strip
      when 'portrait' then names.concat(%w[UIInterfaceOrientationPortrait UIInterfaceOrientationPortraitUpsideDown])
      when 'landscape' then names.concat(%w[UIInterfaceOrientationLandscapeRight UIInterfaceOrientationLandscapeLeft])
      end
    end
    names.empty? ? %w[UIInterfaceOrientationLandscapeRight UIInterfaceOrientationLandscapeLeft] : names.uniq
  end

  def __plist__(body)
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" \
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n" \
      "<plist version=\"1.0\">\n<dict>\n#{body}</dict>\n</plist>\n"
  end

  def __xml__(text)
    text.to_s.gsub('&', '&amp;').gsub('<', '&lt;').gsub('>', '&gt;').gsub('"', '&quot;')
  end

  def __unxml__(text)
    text.gsub('&lt;', '<').gsub('&gt;', '>').gsub('&quot;', '"').gsub('&apos;', "'").gsub('&amp;', '&')
  end

  def __write_tmp__(relative, text)
    return if $fwx.write_file_root("#{TMP_DIR}/#{relative}", text)

    raise WizardException.new("* ERROR: =#{TMP_DIR}/#{relative}= could not be written.",
                              'See the log for the reason.')
  end
end
